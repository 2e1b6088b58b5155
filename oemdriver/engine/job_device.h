// What the job engine asks of the device, the model and the stored scan
// parameters. The library answers with the current device; tests answer with
// a fake and a scripted IO thread.
#pragma once

#include <cstdint>

#include "oemdriver/engine/job_sizing.h"
#include "oemdriver/engine/scan_job.h"
#include "oemdriver/status/status_codes.h"

namespace oem {

class JobDevice {
 public:
  virtual ~JobDevice() = default;
  // Takes the device for the whole job (the cross-process I/O lock) and
  // prepares the command layer's image reads.
  virtual bool BeginJob(StatusPair& failure) = 0;
  // Gives the device back; also after a failed BeginJob.
  virtual void EndJob() = 0;
  // The window as the application stored it.
  virtual JobWindow StoredWindow() = 0;
  // One ADF status byte (bit 0: paper present).
  virtual bool MediaCheck(std::uint8_t& adf_status, StatusPair& failure) = 0;
  virtual bool EnsureLampReady(StatusPair& failure) = 0;
  // Lets the model derive the job's window and build its stage lists.
  virtual bool DescribeJob(JobDescription& job, StatusPair& failure) = 0;
  // 0, 1 or 2: how a front multifeed of a duplex sheet reaches the rear page.
  virtual std::uint32_t DuplexMultiFeedMode() = 0;
  virtual IoThreadEntry IoThread() = 0;
  // The job feeding from this device asked that no further sheet be picked.
  virtual bool NoFurtherSheet() { return false; }
};

}  // namespace oem
