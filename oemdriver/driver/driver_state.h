// The library's process-wide driver state: the device list and the two
// current objects that point into it, the status and message pairs, the
// calibration-poll flags, the remembered target name and the data read from
// the current device.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "oemdriver/command/io_object.h"
#include "oemdriver/command/io_timings.h"
#include "oemdriver/devices/scanner_device_list.h"
#include "oemdriver/firmware/firmware_timings.h"
#include "oemdriver/general/general_stores.h"
#include "oemdriver/driver/scan_settings.h"
#include "oemdriver/model/scanner.h"
#include "oemdriver/sideops/side_stores.h"
#include "oemdriver/status/status_codes.h"

namespace oem {

inline constexpr std::size_t kExtendedInquirySize = 8;
inline constexpr std::size_t kTargetNameSize = 256;

// The waits of the status queries' calibration poll.
struct PollTimings {
  std::uint32_t calibration_pause_ms = 100;
  // A calibration run that has not ended by then is reported as failed.
  std::uint32_t calibration_limit_ms = 180000;
};

// What OpenSelectedDevice read from the current device.
struct CurrentDeviceData {
  std::array<std::uint8_t, kInquiryDataSize> inquiry{};
  std::array<std::uint8_t, kExtendedInquirySize> extended_inquiry{};
  NvmRecord nvm{};
  std::uint8_t ultrasonic_count = 0;
  // One empty record slot per sensor, when the device keeps concern areas.
  std::vector<std::vector<std::uint8_t>> ultrasonic_areas;
  // Cleared at each opening, so that the next job sends window and gamma again.
  bool window_sent = false;
  bool gamma_sent = false;
};

class DriverState {
 public:
  DriverState() = default;
  DriverState(const DriverState&) = delete;
  DriverState& operator=(const DriverState&) = delete;

  // The status pair is the device's: the last failure of any call, on
  // whichever thread, and every thread's status queries read it. It keeps the
  // last failure until an initialisation or a new job clears it, a later
  // failure overwrites it, or a status query resolves it. Beside it the scan
  // job keeps a pair of its own, which the job's reads go by, so that another
  // call's failure during the job (a busy refusal) never ends the job; and a
  // call decides by the failures its own thread met (CallStatus), never by
  // one another thread had in the meantime.
  StatusPair Status() const;
  // A call's failure (or cleared pair): the device's and the calling thread's.
  void SetStatus(StatusPair pair);
  void SetStatusFromCode(ErrorCode code) { SetStatus(StatusPairFor(code)); }
  // A status query's answer to the condition `was` it read: the device's pair
  // becomes `now`. A resolved condition is cleared only while the pair still
  // holds `was`, so that a failure set meanwhile stays.
  void ResolveStatus(StatusPair was, StatusPair now);
  // What the calling thread's calls have set since the last clearing.
  StatusPair CallStatus() const;
  // The calling thread has made a call of the library: its own view starts
  // clear after a clearing.
  void EnterCall();
  StatusPair JobStatus() const;
  // A failure of the job: the job's pair, the device's and the calling thread's.
  void SetJobStatus(StatusPair pair);
  void SetJobStatusFromCode(ErrorCode code) { SetJobStatus(StatusPairFor(code)); }
  MessagePair Message() const;
  void SetMessage(MessagePair pair);
  void ClearStatusAndMessage();

  std::atomic<bool> CalibrationPollStarted{false};
  std::atomic<bool> CalibrationDone{false};
  // Set while a scan job runs; the device list is not rebuilt under it.
  std::atomic<bool> APjobWorking{false};
  // Held while the device list is rebuilt or destroyed and while the current
  // device changes; a job start sets APjobWorking under it, so that the
  // objects a job uses cannot go between the test and the start.
  std::mutex lifecycle_mutex;
  std::atomic<std::int32_t> AttachCounter{0};

  // The device list (none before the first InitializeScanner) and the
  // current objects, which point into it.
  std::unique_ptr<ScannerDeviceList> device_list;
  IoObject* current_io = nullptr;
  CScanner* current_model = nullptr;
  void SetCurrent(DeviceNode* node);
  bool HasCurrent() const { return current_io != nullptr && current_model != nullptr; }
  // Destroys the list and with it the current objects.
  void DestroyDeviceList();

  std::string target_name;
  CurrentDeviceData device;
  // GeneralOperation's stores for the scan engine.
  GeneralStores general;
  // The side operations' stores (convolution filter, imprinter, MICR).
  SideStores side;
  // The raw-data routing SendRawDataControl stores for shading calibration.
  std::array<std::uint8_t, 32> raw_data_control{};
  bool raw_data_control_mode = false;
  // The scan window, gamma tables and other settings given between jobs.
  ScanSettings scan;
  std::uint32_t initialize_retries = 0;

  IoTimings io_timings;
  PollTimings poll_timings;
  FirmwareTimings firmware_timings;
  // Today's local date for the NVM's dates; empty: the system clock.
  std::function<std::tm()> local_time;

 private:
  // Whether the calling thread has made a call since the last clearing.
  bool HasCalled() const;

  mutable std::mutex pairs_mutex_;
  StatusPair job_status_;
  StatusPair device_status_;
  MessagePair message_;
  // Each clearing starts a new generation: a thread's pair of an older one
  // is clear.
  std::atomic<std::uint64_t> generation_{1};
};

// The one driver state of this process. Every call of the library reaches it
// through here, so the calling thread counts as one that has made a call.
DriverState& Driver();

}  // namespace oem
