// The cross-process lock of one scanner: the named lock event the OEM library
// takes around each of its exchanges with the device. Anything else that talks
// to the device through the bridge takes it too, or its command blocks land
// in the middle of another process's exchange.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sync/kernel_objects.h"

namespace emulator {

// "Global\TRDrv2006ACCESS" and the handle as a letter (1 is A): the name the
// OEM library gives the lock of the device with that handle.
std::string device_lock_name(std::int32_t handle);

class DeviceLock {
 public:
  // Waits up to `wait_ms` for the lock of the device with `handle`.
  DeviceLock(std::int32_t handle, std::uint32_t wait_ms);
  // Gives the lock back when it was taken.
  ~DeviceLock();
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

  bool held() const { return held_; }
  // Why the lock could be neither made nor opened (no room for it in shared
  // memory, the machine's object lock unusable); kErrorSuccess when it was
  // there to wait for, whether it came or another program kept it.
  platform::Win32Error error() const { return error_; }

 private:
  platform::Event event_;
  bool held_ = false;
  platform::Win32Error error_ = platform::kErrorSuccess;
};

}  // namespace emulator
