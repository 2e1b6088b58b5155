// Parses a registration script (see script_tree.h) with its replacements
// into a tree. Nothing is touched while parsing: a script with any fault is
// refused whole, with the line and what is wrong.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "platform/com/registry_script/script_tree.h"

namespace platform::registry_script {

// Replacement names compare without regard to case, as in the scripts.
struct NoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using Replacements = std::map<std::string, std::string, NoCaseLess>;

inline constexpr std::size_t kMaxScriptBytes = 1024 * 1024;
inline constexpr std::size_t kMaxKeyNesting = 64;

struct ParseResult {
  bool ok = false;
  ScriptTree tree;
  std::string error;  // "line 3: ..." when !ok
};

ParseResult parse_script(std::string_view script, const Replacements& replacements);

}  // namespace platform::registry_script
