// IDUNE9XNotifications: how the device monitor tells the user at the console
// how a driver installation goes. The server, its proxy and stub, and the
// monitor share this declaration.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"

namespace notifications {

using platform::guid;
using platform::HRESULT;

// Values of SetState's lState; any other value shows nothing and counts as final.
enum NotificationState : std::int32_t {
  NotificationStateInstalling = 0,
  NotificationStateReady = 1,
  NotificationStateFailed = 2,
};

inline constexpr platform::CLSID CLSID_DUNE9XNotifications = guid("{B6ECCEA5-BBF4-47A4-B7E3-630D5813B57B}");
inline constexpr platform::GUID LIBID_DUNE9XNotificationsWrapperLib = guid("{130CB8BD-438F-4C7C-ADF1-3B3F3E217F16}");
inline constexpr platform::GUID APPID_DUNE9XNotificationsWrapper = guid("{774DE089-B235-4F40-AD59-F027F968C122}");
inline constexpr const char* kProgId = "DUNE9XNotificationsWrapper.DUNE9XNtf.1";
inline constexpr const char* kVersionIndependentProgId = "DUNE9XNotificationsWrapper.DUNE9XNtf";

// Dual on Windows; only its vtable half exists here (DISPID 1 is SetState).
struct IDUNE9XNotifications : platform::IUnknown {
  using Parent = platform::IUnknown;
  static constexpr platform::IID kIid = guid("{5DBEAD00-75BA-4384-BC77-753D37D9A2C4}");

  // lPID: the caller's process id (0 keeps the stored one); lState: a NotificationState.
  virtual HRESULT SetState(std::int32_t lPID, std::int32_t lState) noexcept = 0;

 protected:
  ~IDUNE9XNotifications() = default;
};

}  // namespace notifications
