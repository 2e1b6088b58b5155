// The background object: the button thread's start and stop, and its cycle.
#include "hal/buttons/background_scanner.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "hal/buttons/button_events.h"
#include "hal/buttons/buttons_xml.h"
#include "hal/buttons/disable_buttons.h"
#include "hal/scanner/bstr_text.h"
#include "hal/settings_file/device_settings_file.h"
#include "lld/interface/lld_adapter_abi.h"
#include "platform/sync/kernel_objects.h"

namespace hal {

namespace {

std::string FriendlyNameOf(const BackgroundOptions& options) {
  return options.friendly_name ? options.friendly_name() : std::string();
}

bool IsStart(std::uint32_t type) {
  return type == kDeviceArrival || type == kPowerResumeCritical || type == kPowerResumeAutomatic;
}

bool IsStop(std::uint32_t type) {
  return type == kServiceStopping || type == kPowerSuspend || type == kDeviceRemoveComplete;
}

}  // namespace

CMRVHALBackgroundScanner::CMRVHALBackgroundScanner(CMRVHALServiceModule& module, BackgroundOptions options)
    : CMRVHALScanner(&module, module.Busy(), module.Settings().symbolic_name, module.Settings().lld_name,
                     module.Settings().firmware_updater, true),
      m_Options(std::move(options)) {}

CMRVHALBackgroundScanner::~CMRVHALBackgroundScanner() {
  std::lock_guard guard(m_csThread);
  StopThread();
}

HRESULT CMRVHALBackgroundScanner::SessionStateChanged(std::uint32_t dwEventType) {
  KES_LOG_INFO("CMRVHALScannerBase::SessionStateChanged dwEventType = 0x%X", dwEventType);
  std::lock_guard guard(m_csThread);
  if (IsStart(dwEventType)) {
    // A thread that ended by itself is collected and started anew.
    if (m_hThread.joinable() && !m_bThreadRunning.load()) StopThread();
    if (!m_hThread.joinable()) StartThread();
  }
  if (IsStop(dwEventType)) StopThread();
  if ((dwEventType == kPowerResumeCritical || dwEventType == kPowerResumeAutomatic) && DeviceHandle() != 0) {
    std::uint32_t resumed = lld::LLD_SESSION_RESUMED;
    platform::Bstr error;
    AdapterControl(lld::LLD_CC_SESSION_STATE_CHANGED, nullptr, nullptr, &resumed, sizeof resumed, nullptr, nullptr,
                   error);
  }
  return platform::S_OK;
}

// Under m_csThread.
void CMRVHALBackgroundScanner::StartThread() {
  // A failed open is tried again by the thread itself, so a scanner that a
  // client held at arrival or resume still gets polled once it is free.
  if (m_Options.before_open) m_Options.before_open();
  {
    std::lock_guard poll(m_csPoll);
    Connect();
  }
  {
    std::lock_guard lock(m_csSignal);
    m_bStop = false;
    m_bResumed = false;
    m_bStarted = false;
  }
  m_bThreadRunning = true;
  try {
    m_hThread = std::thread([this] {
      try {
        ButtonThread();
      } catch (const std::exception& error) {
        // Polling ends; the service and its clients go on.
        KES_LOG_ERROR("ButtonThread ended by an exception: %s", error.what());
      }
      m_bThreadRunning = false;
      {
        std::lock_guard lock(m_csSignal);
        m_bStarted = true;
      }
      m_cvSignal.notify_all();
    });
  } catch (const std::system_error&) {
    m_bThreadRunning = false;
    KES_LOG_ERROR("ButtonThread could not be created");
    std::lock_guard poll(m_csPoll);
    Disconnect();
    return;
  }
  std::unique_lock lock(m_csSignal);
  if (!m_cvSignal.wait_for(lock, std::chrono::milliseconds(m_Options.timing.start_wait_ms),
                           [this] { return m_bStarted; })) {
    // It goes on starting; the next stop still ends and joins it.
    KES_LOG_WARN("ButtonThread did not start within %u ms", m_Options.timing.start_wait_ms);
  }
}

// Under m_csThread. The thread finishes the adapter call it is in (each has
// its own deadline) and its cycle; it is never cut off holding the lock.
void CMRVHALBackgroundScanner::StopThread() {
  if (m_hThread.joinable()) {
    {
      std::lock_guard lock(m_csSignal);
      m_bStop = true;
    }
    m_cvSignal.notify_all();
    m_hThread.join();
    m_bThreadRunning = false;
  }
  std::lock_guard poll(m_csPoll);
  Disconnect();
}

void CMRVHALBackgroundScanner::SetPollEnable(bool bEnable) {
  const bool resumed = bEnable && !GetPollEnable();
  CMRVHALScanner::SetPollEnable(bEnable);
  if (!resumed) return;
  std::unique_lock lock(m_csSignal);
  const std::uint64_t resume = ++m_nResumes;
  m_bResumed = true;
  m_cvSignal.notify_all();
  // The pause ends now, not when the thread next polls: the client that
  // ended it waits here for the poll that drops what the buttons kept from
  // it, so a press made once its job has ended is the next poll's, a press
  // of its own. Bounded: a scanner that stopped answering holds the poll,
  // never the HAL's calls; the drop then stays the thread's first poll's.
  if (!m_bThreadRunning.load() || DeviceHandle() == 0 || std::this_thread::get_id() == m_ThreadId.load()) return;
  m_cvSignal.wait_for(lock, std::chrono::milliseconds(m_Options.timing.lock_timeout_ms + kResumePollGraceMs),
                      [&] { return m_bStop || m_nPolledResume >= resume; });
}

bool CMRVHALBackgroundScanner::WaitForStop(std::uint32_t ms) {
  std::unique_lock lock(m_csSignal);
  m_cvSignal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bStop || m_bResumed; });
  m_bResumed = false;
  return m_bStop;
}

int CMRVHALBackgroundScanner::ReadPaperIn() {
  CDeviceSettingsFile file(FriendlyNameOf(m_Options), CDeviceSettingsFile::Access::kReadOnly);
  return file.ReadInt(kPaperInKey, kPaperInDefault);
}

void CMRVHALBackgroundScanner::ButtonThread() {
  const std::string friendly = FriendlyNameOf(m_Options);
  platform::Event settings_changed;
  if (!friendly.empty()) {
    settings_changed =
        platform::Event::create(platform::EventReset::kManual, false, UserSettingsChangedEventName(friendly)).object;
  }
  m_ThreadId = std::this_thread::get_id();
  const int first_paper_in = ReadPaperIn();
  {
    std::lock_guard poll(m_csPoll);
    m_Poll = PollState{};
    m_Poll.paper_in = first_paper_in;
    std::lock_guard lock(m_csSignal);
    m_Poll.last_resume = m_nResumes;
  }
  if (IHALScannerParent* parent = GetParent()) parent->ReapOrphanedScanners();
  {
    std::lock_guard lock(m_csSignal);
    m_bStarted = true;
  }
  m_cvSignal.notify_all();
  const std::uint32_t mask = GetDisableButtons(m_Options.short_name);
  {
    std::lock_guard poll(m_csPoll);
    m_Poll.mask = mask;
  }
  const PollTiming& timing = m_Options.timing;
  auto report = [this](const PollCycle& cycle) {
    if (m_Options.cycle_done) m_Options.cycle_done(cycle);
  };

  bool stop = WaitForStop(timing.first_wait_ms);
  while (!stop) {
    PollCycle cycle;
    // The settings pages never reset the event: once set, the file is read every cycle.
    const bool reread = !settings_changed || settings_changed.is_signalled();
    const int paper_in = reread ? ReadPaperIn() : 0;
    std::uint32_t wait = timing.poll_wait_ms;
    std::unique_lock poll(m_csPoll);
    if (reread) m_Poll.paper_in = paper_in;
    cycle.paper_in = m_Poll.paper_in;
    if (DeviceHandle() == 0 || !GetPollEnable()) {
      cycle.kind = GetPollEnable() ? PollCycle::Kind::kNoDevice : PollCycle::Kind::kPaused;
      poll.unlock();
      if (WaitForStop(timing.paused_sleep_ms)) break;
      const bool enabled = GetPollEnable();
      if (enabled && m_Options.before_open) m_Options.before_open();
      poll.lock();
      if (!GetPollEnable()) {
        m_Poll.lock_flags = 0;
        m_Poll.skip = true;
      } else {
        if (DeviceHandle() == 0) m_Poll.lock_flags = 0;
        Connect();
        // A pause that ended is polled again at once: a press of the moment
        // after it ended is heard without a cycle's wait, and one kept from
        // the pause (when its end could not poll) is dropped before a later
        // press is kept with it.
        if (cycle.kind == PollCycle::Kind::kPaused || m_Poll.skip) wait = 0;
      }
      report(cycle);
    } else if (!IsConnected()) {
      cycle.kind = PollCycle::Kind::kNotConnected;
      m_Poll.skip = false;
      report(cycle);
    } else if (LockedPoll(cycle)) {
      if (cycle.paper_in_set) wait = timing.signalled_wait_ms;
      report(cycle);
      PollDone(m_Poll.polled_resume);
    } else {
      const std::uint64_t resume = m_Poll.polled_resume;
      poll.unlock();
      // Before the reaping, which may wait for the lists a pause's end holds.
      PollDone(resume);
      if (IHALScannerParent* parent = GetParent()) parent->ReapOrphanedScanners();
      report(cycle);
    }
    if (poll.owns_lock()) poll.unlock();
    stop = WaitForStop(wait);
  }
}

void CMRVHALBackgroundScanner::PollDone(std::uint64_t resume) {
  {
    std::lock_guard lock(m_csSignal);
    m_nPolledResume = std::max(m_nPolledResume, resume);
  }
  m_cvSignal.notify_all();
}

bool CMRVHALBackgroundScanner::LockedPoll(PollCycle& cycle) {
  std::uint64_t resume = 0;
  {
    std::lock_guard lock(m_csSignal);
    resume = m_nResumes;
  }
  // A pause ended since the last poll (also while that poll ran): this one
  // drops what the buttons kept.
  if (resume != m_Poll.last_resume) {
    m_Poll.skip = true;
    m_Poll.lock_flags = 0;
  }
  m_Poll.polled_resume = resume;
  const std::uint32_t lock_argument[2] = {m_Options.timing.lock_timeout_ms, m_Poll.lock_flags};
  cycle.lock_flags = m_Poll.lock_flags;
  platform::Bstr error;
  if (!AdapterControl(lld::LLD_CC_LOCK_SCANNER, nullptr, nullptr, lock_argument, sizeof lock_argument, nullptr,
                      nullptr, error)) {
    cycle.kind = PollCycle::Kind::kLockFailed;
    return false;
  }
  cycle.kind = PollCycle::Kind::kPolled;
  PollOnce(cycle);
  if (cycle.inserted || cycle.pressed) {
    if (m_Poll.skip) {
      cycle.dropped = true;
    } else {
      const std::string name = FriendlyNameOf(m_Options);
      if (cycle.long_press) cycle.configure_set = SetButtonEvent(ConfigureButtonEventName(name));
      cycle.paper_in_set = SetButtonEvent(PaperInButtonEventName(name));
    }
  }
  m_Poll.skip = false;
  m_Poll.lock_flags = 1;
  m_Poll.last_resume = resume;
  return true;
}

void CMRVHALBackgroundScanner::PollOnce(PollCycle& cycle) {
  PollSeen seen;
  platform::Bstr buttons;
  platform::Bstr error;
  platform::Bstr empty = platform::Bstr::from_utf8("").value_or(platform::Bstr());
  if (AdapterControl(lld::LLD_CC_POLL_BUTTONS, empty.get(), buttons.put(), nullptr, 0, nullptr, nullptr, error)) {
    ParseButtonsXml(Utf8Of(buttons), seen.pressed, seen.longPress);
  }
  std::uint32_t& previous_state = m_Poll.previous_state;
  if (m_Poll.paper_in != 0) {
    platform::Bstr sensor = platform::Bstr::from_utf8(kPaperPresentSensor).value_or(platform::Bstr());
    std::uint8_t answer[4] = {};
    std::uint32_t size = sizeof answer;
    platform::Bstr sensor_error;
    cycle.sensor_polled = true;
    if (AdapterControl(lld::LLD_CC_POLL_SENSOR, sensor.get(), nullptr, nullptr, 0, answer, &size, sensor_error)) {
      std::uint32_t state = 0;
      std::memcpy(&state, answer, sizeof state);
      if (state != previous_state) {
        seen.inserted = previous_state == 0 && state != 0;
        previous_state = state;
      }
    }
  } else {
    previous_state = 0;
  }
  platform::Bstr unlock_error;
  AdapterControl(lld::LLD_CC_UNLOCK_SCANNER, nullptr, nullptr, nullptr, 0, nullptr, nullptr, unlock_error);

  seen = ApplyDisableButtons(m_Poll.mask, seen);
  cycle.pressed = seen.pressed;
  cycle.long_press = seen.longPress;
  cycle.inserted = seen.inserted;
}

}  // namespace hal
