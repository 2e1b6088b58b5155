// The bodies of ShowInfo and ShowSupportDevices.
#pragma once

namespace oem::api {

// Returns the message box's result.
int ShowInfo(void* owner);
// Blocks until the window is closed; returns 0. A second call while a list
// window is open returns 0 at once.
int ShowSupportDevices();

}  // namespace oem::api
