// The module's shared state and the notifications object.
#include "notifications/notifications_module.h"

#include <stdexcept>

namespace notifications {

// Keeps the last report and the end-of-display event in one module that the notification objects
// forward to, so a later report replaces an earlier one whichever object it came through; the
// event is manual-reset and stays set for later waits.
CDUNE9XNotificationsWrapperModule::CDUNE9XNotificationsWrapperModule()
    : m_bFinished(platform::Event::create(platform::EventReset::kManual, false).object) {
  if (!m_bFinished.valid()) throw std::runtime_error("no event for the end of the notifications");
}

void CDUNE9XNotificationsWrapperModule::SetState(std::int32_t lPID, std::int32_t lState) {
  // The state goes first, so a reader that sees the new id also sees this state or a later one.
  m_nState.store(lState, std::memory_order_release);
  if (lPID != 0) m_nPID.store(lPID, std::memory_order_release);
}

HRESULT CDUNE9XNotifications::SetState(std::int32_t lPID, std::int32_t lState) noexcept {
  module_.SetState(lPID, lState);
  return platform::S_OK;
}

}  // namespace notifications
