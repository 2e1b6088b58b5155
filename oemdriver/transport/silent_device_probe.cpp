// SilentDeviceProbe: a silent device asked again with a short time-out, the
// setting of that time-out waited for no longer than the time-out itself.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/transport/device_silence.h"
#include "oemdriver/transport/nt96226.h"

namespace oem {

namespace {

enum class Asked { kAnswered, kRefused, kNoAnswer };

// What the setting's own thread found, for the caller while it still waits.
struct Setting {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool abandoned = false;
  int result = 0;
  int error = 0;
};

using TimeOutSet = std::remove_pointer_t<NvUSB_Cfg_DeviceTimeOutSet_t>;

// Sets the device's time-out to `seconds` on a thread of its own, which
// holds the bridge library for the call, and waits for it at most `seconds`:
// a silent device stalls the setting for the whole time-out it has now. A
// setting not answered by then runs on alone, counted as an ask until it
// ends; a device that takes it late gets back the time-out the process
// keeps for it, else `restore`.
Asked SetTimeOutBriefly(std::int32_t handle, std::uint32_t seconds, std::uint32_t restore, int& error) {
  std::optional<platform::Library> library = platform::Library::load(NVUSB_LIBRARY_NAME);
  TimeOutSet* set = library ? library->function<TimeOutSet>("NvUSB_Cfg_DeviceTimeOutSet") : nullptr;
  if (set == nullptr) {
    error = ENOSYS;
    return Asked::kRefused;
  }
  auto setting = std::make_shared<Setting>();
  try {
    std::thread([setting, set, handle, seconds, restore, bridge = std::move(*library)] {
      errno = 0;
      const int result = set(handle, seconds);
      const int error = errno;
      bool abandoned = false;
      {
        std::lock_guard lock(setting->mutex);
        setting->done = true;
        setting->result = result;
        setting->error = error;
        abandoned = setting->abandoned;
      }
      setting->done_cv.notify_all();
      if (!abandoned) return;
      if (result != 0) {
        const std::uint32_t kept = device_silence::WantedTimeOut(handle);
        set(handle, kept != 0 ? kept : restore);
      }
      device_silence::EndAsking(handle);
    }).detach();
  } catch (const std::system_error&) {
    error = EAGAIN;
    return Asked::kRefused;
  }
  std::unique_lock lock(setting->mutex);
  if (!setting->done_cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return setting->done; })) {
    setting->abandoned = true;
    // The setting's thread runs on in this library's code: an unload of
    // the library before it ends would pull that code out from under it.
    platform::pin_module_containing(reinterpret_cast<const void*>(&SetTimeOutBriefly));
    error = ETIMEDOUT;
    return Asked::kNoAnswer;
  }
  error = setting->error;
  return setting->result != 0 ? Asked::kAnswered : Asked::kRefused;
}

}  // namespace

SilentDeviceProbe::SilentDeviceProbe(CNT96226& transport, std::int32_t handle, std::uint32_t probe_time_out,
                                     std::uint32_t fallback_time_out)
    : transport_(transport), handle_(handle) {
  if (!transport.DeviceSilent(handle)) return;
  active_ = true;
  if (!transport.Usable(handle, reinterpret_cast<const void*>(transport.m_Api.DeviceTimeOutSet))) return;
  // An earlier ask the device left hanging is no verdict on it now: it is
  // asked afresh, unless too many asks still hang on it.
  if (!device_silence::BeginAsking(handle)) {
    DebugPrint(kLogLevelCalls, "Device %d is not answering; %u asks still wait on it", handle,
               device_silence::kMostAsking);
    transport.m_LastSystemError = ETIMEDOUT;
    return;
  }
  // What the process last asked for, else the usual one.
  const std::uint32_t kept = device_silence::WantedTimeOut(handle);
  transport.m_ProbeRestoreTimeOut = kept != 0 ? kept : fallback_time_out;
  DebugPrint(kLogLevelCalls, "Device %d was not answering; asked again for %u s", handle, probe_time_out);
  int error = 0;
  const Asked asked = SetTimeOutBriefly(handle, probe_time_out, transport.m_ProbeRestoreTimeOut, error);
  if (asked != Asked::kNoAnswer) device_silence::EndAsking(handle);
  errno = error;
  transport.Finish(asked == Asked::kAnswered ? 1 : 0, {BridgeEntry::kTimeOutSet, handle, 0, probe_time_out});
  // A device that does not take the short time-out is not asked further.
  if (asked != Asked::kAnswered) return;
  shortened_ = true;
  transport.m_Probing.store(true);
}

SilentDeviceProbe::~SilentDeviceProbe() {
  if (!shortened_) return;
  transport_.m_Probing.store(false);
  // Waits at most the short time-out, whether the device answers or not.
  if (!transport_.SetBridgeTimeOut(handle_, transport_.m_ProbeRestoreTimeOut)) {
    device_silence::Want(handle_, transport_.m_ProbeRestoreTimeOut);
  }
}

}  // namespace oem
