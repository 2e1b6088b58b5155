// Every key below a registry key, as paths: what a registration test
// compares before and after.
#pragma once

#include <map>
#include <set>
#include <string>

#include "platform/registry/registry_key.h"

namespace platform::testing {

// The paths of every key below `path` (relative to it), read in the 64-bit
// view, so a 32-bit view's keys show under their Wow6432Node.
std::set<std::string> keys_below(RootKey root, const std::string& path);

// Every key below `path` with its values ("<key>\\<value>" to the type and
// bytes as text), read as keys_below reads: what a test compares to see a
// machine's registry unchanged.
std::map<std::string, std::string> values_below(RootKey root, const std::string& path);

}  // namespace platform::testing
