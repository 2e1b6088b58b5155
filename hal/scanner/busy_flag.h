// The process-wide busy flag: set while a client reads raster data, with the
// reading client's process id. While it is set every connect is refused.
#pragma once

#include <cstdint>
#include <mutex>

namespace hal {

class BusyFlag {
 public:
  void Set(std::int32_t owner_pid) {
    std::lock_guard lock(m_csBusy);
    m_bBusy = true;
    m_lOwnerPID = owner_pid;
  }
  bool IsSet() const {
    std::lock_guard lock(m_csBusy);
    return m_bBusy;
  }
  std::int32_t Owner() const {
    std::lock_guard lock(m_csBusy);
    return m_lOwnerPID;
  }
  // Only the owner clears it, and an owner of 0 is nobody.
  void ClearIfOwner(std::int32_t pid) {
    std::lock_guard lock(m_csBusy);
    if (m_lOwnerPID != 0 && m_lOwnerPID == pid) {
      m_bBusy = false;
      m_lOwnerPID = 0;
    }
  }

 private:
  mutable std::mutex m_csBusy;
  bool m_bBusy = false;
  std::int32_t m_lOwnerPID = 0;
};

}  // namespace hal
