// The job and page engine: StartScan starts a job (first call) and a page,
// StopScan ends the page, takes over its status from the IO thread's
// release-unit packet, decides the rear page of a duplex sheet and ends the
// job when nothing more can follow.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "oemdriver/engine/job_device.h"
#include "oemdriver/engine/page_reader.h"
#include "oemdriver/engine/scan_job.h"
#include "oemdriver/status/status_codes.h"

namespace oem {

inline constexpr std::size_t kSkewAngleBufferSize = 200;

class ScanEngine {
 public:
  // Without a reader the engine's own SimplePageReader serves.
  explicit ScanEngine(JobDevice& device, PageReader* reader = nullptr);
  ~ScanEngine();
  ScanEngine(const ScanEngine&) = delete;
  ScanEngine& operator=(const ScanEngine&) = delete;

  // The exported calls; 1 or 0.
  int StartScanJob();
  int EndScanJob();
  int StartScan();
  int StopScan();
  int DoCancel();
  int GetADFStatus(std::uint8_t* status);

  // Pairs of the last failure and the last message of the job.
  StatusPair Status() const { return status_; }
  MessagePair Message() const { return message_; }
  void SetStatus(StatusPair pair) { status_ = pair; }

  bool APjobWorking() const { return ap_job_working_; }
  bool ThreadScanning() const { return thread_scanning_; }
  bool RearPagePending() const { return rear_page_pending_; }
  std::uint32_t PageCounter() const { return page_counter_; }
  std::uint8_t LastADFStatus() const { return last_adf_status_; }
  // The running job (null between jobs). Only the caller's thread uses it.
  ScanJob* Job() { return job_.get(); }
  SimplePageReader& DefaultReader() { return own_reader_; }

  // Skew angles the IO thread reads after pages; 0xFF marks a free entry.
  std::array<std::uint8_t, kSkewAngleBufferSize> SkewAngles();
  // Appends one angle; false (the angle dropped) when the buffer is full.
  bool AddSkewAngle(std::uint16_t angle);

  // Internal steps, public for the engine's own tests.
  bool StartJob();
  void StartPage();
  bool EndPage();
  bool EndJob();

 private:
  bool FailStart(StatusPair pair);
  bool EndFrontPage();
  bool EndRearPage();
  // Reads packets from the front read pipe up to a release unit (the job's
  // last one when `until_last`); false when the stream ended without one.
  bool ReadToReleaseUnit(bool until_last, PacketHeader& release, bool& failed);
  void SkipImageData(const PacketHeader& header, bool rear_too);
  void ApplyPageLimits();

  JobDevice& device_;
  std::unique_ptr<ScanJob> job_;
  bool device_held_ = false;
  // DoCancel may come from another thread: it reads these and, under
  // job_mutex_, the job.
  std::mutex job_mutex_;
  std::atomic<bool> ap_job_working_{false};
  std::atomic<bool> thread_scanning_{false};
  bool rear_page_pending_ = false;
  std::atomic<std::uint32_t> page_counter_{0};
  std::uint8_t last_adf_status_ = 0;
  std::uint8_t saved_rear_adf_status_ = 0;
  StatusPair status_;
  MessagePair message_;
  // A multifeed or skew of the front side handed to the rear page.
  struct Forwarded {
    bool present = false;
    bool as_message = false;
    StatusPair pair;
  } forwarded_;
  bool stop_scan_fails_ = false;
  JobWindow app_window_;
  SimplePageReader own_reader_;
  PageReader& reader_;
  std::mutex skew_mutex_;
  std::array<std::uint8_t, kSkewAngleBufferSize> skew_angles_{};
  std::array<std::uint8_t, 96> micr_{};
};

}  // namespace oem
