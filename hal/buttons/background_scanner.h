// The HAL service's background scanner object: while the scanner is present
// it keeps its own adapter handle open and runs the button thread, which
// polls the buttons and the paper sensor and turns a press or an inserted
// sheet into the button application's named events. Device, power and
// session events start and stop the thread; a stop always lets the thread
// finish its cycle and joins it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "hal/scanner/scanner_base.h"
#include "hal/scanner/service_module.h"

namespace hal {

// Event types of SessionStateChanged the background object acts on.
inline constexpr std::uint32_t kServiceStopping = 0;
inline constexpr std::uint32_t kPowerSuspend = 0x4004;
inline constexpr std::uint32_t kPowerResumeCritical = 0x4006;
inline constexpr std::uint32_t kPowerResumeAutomatic = 0x4012;
inline constexpr std::uint32_t kDeviceArrival = 0x8000;
inline constexpr std::uint32_t kDeviceRemoveComplete = 0x8004;

// The XPath of the feeder's paper-present sensor.
inline constexpr const char* kPaperPresentSensor =
    "/Scanner/DocumentSources/List/Item[@ID=\"Feeder\"]/Sensors/List/Item[@ID=\"PaperPresent\"]";

// What a pause's end waits for its poll beyond the poll's lock time-out.
inline constexpr std::uint32_t kResumePollGraceMs = 1000;

struct PollTiming {
  std::uint32_t first_wait_ms = 500;
  std::uint32_t poll_wait_ms = 500;
  std::uint32_t signalled_wait_ms = 2000;  // after a press reached the button application
  std::uint32_t paused_sleep_ms = 100;
  std::uint32_t lock_timeout_ms = 500;     // what a client's lock may wait for the poll
  std::uint32_t start_wait_ms = 60000;     // for the thread to say it runs
};

// What one cycle of the button thread did.
struct PollCycle {
  enum class Kind { kPaused, kNoDevice, kNotConnected, kLockFailed, kPolled };
  Kind kind = Kind::kPolled;
  int paper_in = 0;
  bool sensor_polled = false;
  bool pressed = false;  // after the DisableButtons mask
  bool long_press = false;
  bool inserted = false;
  bool dropped = false;        // seen first after a pause
  bool configure_set = false;  // the event existed and was set
  bool paper_in_set = false;
  std::uint32_t lock_flags = 0;  // the lock argument's second word
};

struct BackgroundOptions {
  std::string short_name = "DUNE9X";
  // The scanner's current FriendlyName; called on the button thread.
  std::function<std::string()> friendly_name;
  PollTiming timing;
  // Called at the end of each cycle: on the button thread, or on the thread
  // that ended a pause for the poll made there.
  std::function<void(const PollCycle&)> cycle_done;
  // Called on the button thread before each open of the device: what the
  // open needs and the HAL could not make yet is made there.
  std::function<void()> before_open;
};

class CMRVHALBackgroundScanner : public CMRVHALScanner {
 public:
  CMRVHALBackgroundScanner(CMRVHALServiceModule& module, BackgroundOptions options);
  ~CMRVHALBackgroundScanner() override;

  // Arrival and resume start the thread, service stop, suspend and removal
  // stop it and close the device; after a resume the adapter hears 0x4112.
  HRESULT SessionStateChanged(std::uint32_t dwEventType) override;
  // A pause that ends wakes the thread, which polls at once, dropping what
  // the buttons kept from the pause; the caller waits (bounded) for that
  // poll, so a press made once the client that held the scanner has been
  // answered is the next poll's.
  void SetPollEnable(bool bEnable) override;

  bool ThreadRunning() const { return m_bThreadRunning.load(); }

 private:
  void StartThread();
  void StopThread();
  void ButtonThread();
  // What the polls carry from one cycle to the next, under m_csPoll.
  struct PollState {
    int paper_in = 0;
    std::uint32_t mask = 0;
    std::uint32_t previous_state = 0;
    bool skip = false;  // the next poll's press or insertion was kept from a pause
    std::uint32_t lock_flags = 0;
    std::uint64_t last_resume = 0;    // the pause's end the last successful poll came after
    std::uint64_t polled_resume = 0;  // the one the last poll, successful or not, came after
  };
  // On the thread, under m_csPoll, connected: the lock, both polls, the unlock, the mask and
  // the events; fills `cycle`. False when the lock failed.
  bool LockedPoll(PollCycle& cycle);
  // Tells a pause's end waiting for it that a poll after it was made.
  void PollDone(std::uint64_t resume);
  // Both polls under the adapter's lock, then the unlock and the mask; fills `cycle`.
  void PollOnce(PollCycle& cycle);
  int ReadPaperIn();
  // Waits up to `ms`, less when the poll resumes meanwhile; true when a
  // stop was asked for.
  bool WaitForStop(std::uint32_t ms);

  const BackgroundOptions m_Options;
  std::mutex m_csThread;  // start and stop, whichever thread asks
  std::thread m_hThread;
  std::atomic<bool> m_bThreadRunning{false};
  // The thread's poll state against its start and stop.
  std::mutex m_csPoll;
  PollState m_Poll;
  std::mutex m_csSignal;
  std::condition_variable m_cvSignal;
  bool m_bStop = false;
  bool m_bResumed = false;
  bool m_bStarted = false;
  std::uint64_t m_nResumes = 0;       // pauses ended, under m_csSignal
  std::uint64_t m_nPolledResume = 0;  // the last of them a poll came after, under m_csSignal
  std::atomic<std::thread::id> m_ThreadId;
};

}  // namespace hal
