// Parsing object names and deriving their shared-memory names.
#include "platform/sync/object_name.h"

#include <cstdint>
#include <cstdio>

#include "platform/process/session.h"
#include "platform/text/case_fold.h"
#include "platform/text/utf.h"

namespace platform::sync_detail {

namespace {

// Turns a caller's object name into a scope and a bare name, and those into the fixed-length file
// name the object gets in shared memory. parse_object_name checks the whole name first, strips at
// most one namespace prefix and then settles the scope. object_file_for hashes the key built from
// both parts, so different spellings of one object lead to one file.
bool starts_with_prefix(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && iequals(name.substr(0, prefix.size()), prefix);
}

std::uint64_t fnv1a(std::string_view text, std::uint64_t seed) {
  std::uint64_t hash = seed;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

std::variant<ObjectName, Win32Error> parse_object_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos || !is_valid_utf8(name)) return kErrorInvalidName;
  std::optional<std::u16string> units = utf8_to_utf16(name);
  if (!units) return kErrorInvalidName;
  // The limit counts UTF-16 units of the whole name, prefix included, so a character that needs a
  // surrogate pair counts twice.
  if (units->size() > kMaxObjectNameUnits) return kErrorFilenameExcedRange;

  ObjectName parsed;
  SessionId session = current_session_id();
  std::string_view rest = name;
  if (starts_with_prefix(rest, "Global\\")) {
    rest.remove_prefix(7);
    parsed.scope = "global";
  } else if (starts_with_prefix(rest, "Local\\")) {
    rest.remove_prefix(6);
  } else if (starts_with_prefix(rest, "Session\\")) {
    rest.remove_prefix(8);
    std::size_t slash = rest.find('\\');
    // An empty number is refused here, and at most ten digits keep the 64-bit sum below from
    // overflowing.
    if (slash == std::string_view::npos || slash == 0 || slash > 10) return kErrorPathNotFound;
    std::uint64_t number = 0;
    for (char c : rest.substr(0, slash)) {
      if (c < '0' || c > '9') return kErrorPathNotFound;
      number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number >= kNoSession) return kErrorPathNotFound;
    session = static_cast<SessionId>(number);
    rest.remove_prefix(slash + 1);
  }
  if (rest.empty()) return kErrorInvalidName;
  // The one backslash allowed is the end of a known prefix, so "a\b" fails here.
  if (rest.find('\\') != std::string_view::npos) return kErrorPathNotFound;
  if (parsed.scope.empty()) {
    // In session 3, "x", "Local\x" and "Session\3\x" all get the scope "session.3".
    parsed.scope = session == kServiceSession ? "global" : "session." + std::to_string(session);
  }
  parsed.name = std::string(rest);
  return parsed;
}

std::string object_folder_prefix(const MachineRoot& root) { return "dune9x." + root.id() + "."; }

std::string object_file_for(const ObjectName& name) {
  std::string key = name.key();
  char hash[40];
  // Two passes over the same key with different seeds give 16 hex digits each: 32 characters and
  // the terminator fit in 40.
  std::snprintf(hash, sizeof hash, "%016llx%016llx",
                static_cast<unsigned long long>(fnv1a(key, 14695981039346656037ull)),
                static_cast<unsigned long long>(fnv1a(key, 0x9e3779b97f4a7c15ull)));
  return hash;
}

}  // namespace platform::sync_detail
