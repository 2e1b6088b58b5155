// Every key below a registry key, as paths: what a registration test
// compares before and after.
#pragma once

#include <set>
#include <string>

#include "platform/registry/registry_key.h"

namespace platform::testing {

// The paths of every key below `path` (relative to it), read in the 64-bit
// view, so a 32-bit view's keys show under their Wow6432Node.
std::set<std::string> keys_below(RootKey root, const std::string& path);

}  // namespace platform::testing
