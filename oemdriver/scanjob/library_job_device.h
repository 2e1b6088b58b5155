// The engine's view of the current device: the job's device lock, the
// stored window, the model's derived window and stage lists, and the IO
// thread that drives the scanner.
#pragma once

#include "oemdriver/engine/job_device.h"
#include "oemdriver/engine/scan_engine.h"

namespace oem {

class LibraryJobDevice : public JobDevice {
 public:
  bool BeginJob(StatusPair& failure) override;
  void EndJob() override;
  JobWindow StoredWindow() override;
  bool MediaCheck(std::uint8_t& adf_status, StatusPair& failure) override;
  bool EnsureLampReady(StatusPair& failure) override;
  bool DescribeJob(JobDescription& job, StatusPair& failure) override;
  std::uint32_t DuplexMultiFeedMode() override;
  IoThreadEntry IoThread() override;

  void SetEngine(ScanEngine* engine) { engine_ = engine; }

 private:
  ScanEngine* engine_ = nullptr;
  bool locked_ = false;
};

// The process's scan engine on the current device, read by JobReader().
ScanEngine& LibraryEngine();

}  // namespace oem
