// Names of kernel objects and file mappings: the "Global\", "Local\" and
// "Session\<n>\" namespaces, validation, and the POSIX shared-memory name
// each object lives under (derived from the machine root, so roots never meet).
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

// "/dune9x.<root id>.<hash of the key>" (at most 60 characters).
std::string shm_name_for(const MachineRoot& root, const ObjectName& name);
// The prefix every shared-memory name of this root starts with (no slash).
std::string shm_prefix_for(const MachineRoot& root);

}  // namespace platform::sync_detail
