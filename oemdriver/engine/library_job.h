// The engine as the library runs it: the current device and model answer
// for the job, the library's reader of scanned data serves the pages, and
// one engine serves the process.
#pragma once

#include <functional>

#include "oemdriver/engine/job_device.h"
#include "oemdriver/engine/page_reader.h"
#include "oemdriver/engine/scan_engine.h"
#include "oemdriver/reader/read_pipe_view.h"

namespace oem {

// The current device through the driver state. What the model derives for
// a job comes from `describe`, set once the model's window and stage lists
// exist; without it a job fails to start with a parameter error.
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
  bool NoFurtherSheet() override;

 private:
  bool locked_ = false;
};

// The process's engine (one job at a time); its state lives until exit.
ScanEngine& Engine();
// Runs an engine call as an export: its status pair goes to the driver's.
int RunEngineExport(const char* name, const std::function<int(ScanEngine&)>& call);

}  // namespace oem
