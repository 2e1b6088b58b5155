// The process environment as Windows programs see it: variable names compare
// without regard to case, changes made here reach every child this process
// starts, and the Windows "Path" is kept apart from the host's PATH.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The Windows "Path" travels between processes in this host variable, so the
// host's own PATH (used by the host's tools) never meets Windows folders.
inline constexpr const char* kWindowsPathHostVariable = "DUNE9X_PATH";

// "Path" of a fresh simulated machine when the host variable is unset.
inline constexpr const char* kDefaultWindowsPath = "C:\\Windows\\system32;C:\\Windows;C:\\Windows\\System32\\Wbem";

// One change to an environment: a value to set, or nullopt to remove the name.
using EnvironmentChange = std::pair<std::string, std::optional<std::string>>;

// The value of `name` in this process's environment, or nullopt when unset.
std::optional<std::string> get_environment_variable(std::string_view name);

// Sets (or with nullopt removes) `name` for this process and its future
// children. The host environment itself is left alone, since setenv races
// with every other thread's getenv. False for a name that is empty or holds
// '=' or NUL, or a value that holds NUL; nothing changes then.
bool set_environment_variable(std::string_view name, std::optional<std::string_view> value);

// "NAME=value" entries for a child: the host environment with this process's
// changes and then `extra` applied, in that order.
std::vector<std::string> environment_block(const std::vector<EnvironmentChange>& extra = {});

// The Windows "Path" split at ';', empty entries and surrounding quotes dropped.
std::vector<std::string> windows_path_entries();

}  // namespace platform
