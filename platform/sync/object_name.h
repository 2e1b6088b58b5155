// Names of kernel objects and file mappings: the "Global\", "Local\" and
// "Session\<n>\" namespaces, validation, and the POSIX shared-memory name
// each object lives under (in a folder of its machine root, so roots never meet).
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "platform/base/win_error.h"
#include "platform/machine/machine_root.h"

namespace platform::sync_detail {

struct ObjectName {
  std::string scope;  // "global" or "session.<n>"
  std::string name;   // the name without its namespace prefix, case kept
  // The full key kept in the object, to tell two names with one hash apart.
  std::string key() const { return scope + "\\" + name; }
};

inline constexpr std::size_t kMaxObjectNameUnits = 260;

// Names are case-sensitive; only the namespace prefix is matched without
// regard to case. Session 0 has no local namespace of its own: its local
// names are the global ones.
std::variant<ObjectName, Win32Error> parse_object_name(std::string_view name);

// The file name of an object in its root's folder of /dev/shm: a hash of
// its key (32 characters).
std::string object_file_for(const ObjectName& name);
// The prefix the name of every folder of this root in /dev/shm starts with.
std::string object_folder_prefix(const MachineRoot& root);

}  // namespace platform::sync_detail
