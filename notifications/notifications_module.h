// The state the notifications server's two threads share: the state last
// reported through SetState (written by the COM thread, read by the tray
// thread at each tick) and the end of the final state's display (set by
// the tray thread, waited for by the COM thread's loop).
#pragma once

#include <atomic>
#include <cstdint>

#include "notifications/notifications_interface.h"
#include "platform/com/com_object.h"
#include "platform/sync/kernel_objects.h"

namespace notifications {

class CDUNE9XNotificationsWrapperModule {
 public:
  CDUNE9XNotificationsWrapperModule();

  void SetState(std::int32_t lPID, std::int32_t lState);
  std::int32_t state() const { return m_nState.load(std::memory_order_acquire); }
  std::int32_t pid() const { return m_nPID.load(std::memory_order_acquire); }

  void SetFinished() { m_bFinished.set(); }
  bool finished() const { return m_bFinished.is_signalled(); }
  // Set once the final state has been shown long enough.
  const platform::Event& finished_event() const { return m_bFinished; }

 private:
  std::atomic<std::int32_t> m_nState{NotificationStateInstalling};
  std::atomic<std::int32_t> m_nPID{0};
  platform::Event m_bFinished;
};

// The class's object: one per activation, reporting into the module.
class CDUNE9XNotifications final : public platform::ComObject<CDUNE9XNotifications, IDUNE9XNotifications> {
 public:
  explicit CDUNE9XNotifications(CDUNE9XNotificationsWrapperModule& module) : module_(module) {}

  // Any state is taken; the tray shows it at its next tick.
  HRESULT SetState(std::int32_t lPID, std::int32_t lState) noexcept override;

 private:
  CDUNE9XNotificationsWrapperModule& module_;
};

}  // namespace notifications
