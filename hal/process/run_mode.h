// How a started HAL runs: as a service when its AppID names one
// (HKCR\AppID\{APPID}\LocalService), otherwise as a local server.
#pragma once

#include "platform/base/win_error.h"
#include "platform/com/guid.h"

namespace hal {

enum class RunMode { kService, kLocalServer };

struct RunModeChoice {
  platform::Win32Error error = platform::kErrorSuccess;  // opening "AppID" or its key failed
  RunMode mode = RunMode::kLocalServer;
};

RunModeChoice choose_run_mode(const platform::GUID& appid);

}  // namespace hal
