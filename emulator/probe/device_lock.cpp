// Taking and giving back a scanner's cross-process lock event.
#include "emulator/probe/device_lock.h"

namespace emulator {

std::string device_lock_name(std::int32_t handle) {
  std::string name = "Global\\TRDrv2006ACCESS";
  // Only handles that give a letter or digit add one; others share the bare name.
  if (handle > 0 && handle < 64) {
    const char c = static_cast<char>(64 + handle);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) name += c;
  }
  return name;
}

DeviceLock::DeviceLock(std::int32_t handle, std::uint32_t wait_ms) {
  const std::string name = device_lock_name(handle);
  // Created set (free) by whoever comes first, as the OEM library creates it;
  // marked a lock, so a holder that dies gives it back.
  auto made = platform::Event::create(platform::EventReset::kAuto, true, name, platform::ObjectFlags::kLockObject);
  if (made.ok()) {
    event_ = std::move(made.object);
  } else if (auto opened = platform::Event::open(name); opened.ok()) {
    event_ = std::move(opened.object);
  } else {
    // The creation's failure says why: the opening only finds it absent.
    error_ = made.error;
    return;
  }
  held_ = event_.wait(wait_ms) == platform::kWaitObject0;
}

DeviceLock::~DeviceLock() {
  if (held_) event_.set();
}

}  // namespace emulator
