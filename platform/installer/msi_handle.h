// Installer handles (MSIHANDLE): numbers that name the session, database,
// view and record objects of this process, closed with MsiCloseHandle.
#pragma once

#include <cstdint>

namespace platform {

using MsiHandle = std::uint32_t;
inline constexpr MsiHandle kMsiNullHandle = 0;

// MsiCloseHandle: 0, or ERROR_INVALID_HANDLE (6) for a handle that is not
// open. Closing 0 is fine, as on Windows.
std::uint32_t MsiCloseHandle(MsiHandle handle) noexcept;

// Number of handles open in this process (leak checks in tests).
std::uint32_t open_msi_handle_count() noexcept;

// Closes a handle when it goes out of scope.
class ScopedMsiHandle {
 public:
  ScopedMsiHandle() = default;
  explicit ScopedMsiHandle(MsiHandle handle) : handle_(handle) {}
  ScopedMsiHandle(ScopedMsiHandle&& other) noexcept : handle_(other.release()) {}
  ScopedMsiHandle& operator=(ScopedMsiHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedMsiHandle(const ScopedMsiHandle&) = delete;
  ScopedMsiHandle& operator=(const ScopedMsiHandle&) = delete;
  ~ScopedMsiHandle() { reset(); }

  MsiHandle get() const { return handle_; }
  MsiHandle* put() {
    reset();
    return &handle_;
  }
  MsiHandle release() {
    MsiHandle handle = handle_;
    handle_ = kMsiNullHandle;
    return handle;
  }
  void reset(MsiHandle handle = kMsiNullHandle) {
    if (handle_ != kMsiNullHandle) MsiCloseHandle(handle_);
    handle_ = handle;
  }

 private:
  MsiHandle handle_ = kMsiNullHandle;
};

}  // namespace platform
