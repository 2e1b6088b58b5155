// The server's command line and what its registration switches write: the
// AppID (RunAs "Interactive User", with its launch and access permission)
// and the class with its ProgIDs; and their removal. Machine-wide or under
// the user's classes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"

namespace notifications {

enum class ServerSwitch { kNone, kRegServer, kUnregServer, kRegServerPerUser, kUnregServerPerUser };

// The first registration switch among `arguments` (after '-' or '/', in any
// case); anything else, "-Embedding" among it, runs the server.
ServerSwitch parse_server_switches(std::span<const std::string> arguments);

// Runs a registration switch; `module` is the program's LocalServer32
// command (its quoted Windows path). The first failure is returned.
platform::HRESULT run_registration_switch(ServerSwitch command, std::string_view module);

// The AppID's descriptor: owned by `owner_sid`; the monitor (LocalSystem)
// and the interactive user may launch and call.
std::vector<std::uint8_t> notifications_permission(std::string_view owner_sid);

}  // namespace notifications
