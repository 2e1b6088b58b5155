// Wait results, time-outs and creation flags of the kernel objects, with
// Windows' values, so callers compare against the numbers they know.
#pragma once

#include <cstdint>

#include "platform/base/win_error.h"

namespace platform {

using WaitCode = std::uint32_t;

inline constexpr WaitCode kWaitObject0 = 0;          // + index of the signalled object
inline constexpr WaitCode kWaitAbandoned0 = 0x80;    // + index of an abandoned mutex
inline constexpr WaitCode kWaitTimedOut = kWaitTimeout;  // 258
inline constexpr WaitCode kWaitFailed = 0xFFFFFFFF;

// Milliseconds; 0 only tests the objects.
inline constexpr std::uint32_t kWaitForever = 0xFFFFFFFF;

// At most this many objects in one wait, as on Windows.
inline constexpr std::uint32_t kMaximumWaitObjects = 64;

inline constexpr Win32Error kErrorNotSupported = 50;
inline constexpr Win32Error kErrorTooManyPosts = 298;
inline constexpr Win32Error kErrorInvalidThreadId = 1444;
inline constexpr Win32Error kErrorNotEnoughQuota = 1816;
inline constexpr Win32Error kErrorMappedAlignment = 1132;

// Creation flags of named and unnamed kernel objects.
enum class ObjectFlags : std::uint32_t {
  kNone = 0,
  // A cross-process lock (an auto-reset event or a semaphore): a process
  // that took it and dies without giving it back gives it back by dying.
  kLockObject = 1,
};

}  // namespace platform
