// The registry's tables in the machine database and the operations on stored
// keys. One store per process and machine root; every operation runs as one
// short transaction, so concurrent processes never lose each other's writes.
// RegistryKey is the public door; this class is what it is built on.
//
// Tables (schema version in registry_schema): registry_keys is the tree
// (ids never reused, so a handle can tell its key was deleted), with names as
// created and upper-cased for lookup; registry_values holds each value's
// name, type and raw bytes, in creation order. Subkeys enumerate in the order
// of their upper-cased names, as Windows lists them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/machine_db.h"
#include "platform/registry/registry_types.h"

namespace platform {

class MachineRoot;

using KeyId = std::int64_t;
inline constexpr KeyId kMachineHiveId = 1;  // HKEY_LOCAL_MACHINE
inline constexpr KeyId kUsersHiveId = 2;    // HKEY_USERS

struct StoredValue {
  std::string name;
  RegType type = kRegNone;
  std::vector<std::uint8_t> data;
};

struct StoredChild {
  std::string name;
  std::string folded;
};

struct StoredKeyStats {
  std::uint32_t values = 0;
  std::uint32_t max_value_name_chars = 0;
  std::uint32_t max_value_bytes = 0;
  std::uint64_t last_write_time = 0;  // FILETIME: 100 ns units since 1601
};

class RegistryStore {
 public:
  // Opens the registry of `root`, creating its tables on first use. Throws
  // MachineDbError when the database can't be opened or is of a newer schema.
  explicit RegistryStore(const MachineRoot& root);
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  // The store of this process's machine root (DUNE9X_ROOT). A forked child or
  // a changed root gets a connection of its own.
  static std::shared_ptr<RegistryStore> current();

  // Runs `body` in one transaction under this process's lock. A body that
  // returns an error rolls back, so a failed operation changes nothing.
  // Database failures become ERROR_REGISTRY_IO_FAILED.
  Win32Error write(const std::function<Win32Error()>& body);
  Win32Error read(const std::function<Win32Error()>& body);

  // HKU\<sid>, created (with Software\Classes) the first time a user is seen.
  Win32Error user_hive(const std::string& sid, KeyId& hive);

  // The operations below run only inside write() or read().
  bool exists(KeyId key);
  std::optional<KeyId> child(KeyId parent, std::string_view name);
  std::optional<KeyId> walk(KeyId from, std::span<const std::string> path);
  // Creates the missing keys of `path` below `from`; `created` tells whether any was.
  KeyId walk_create(KeyId from, std::span<const std::string> path, bool& created);
  std::vector<StoredChild> children(KeyId parent);
  std::optional<std::string> child_at(KeyId parent, std::uint32_t index);
  bool has_children(KeyId key);
  // Whether a key below `key` (or `key` itself) is one Windows never lets go
  // (hive roots, SOFTWARE, SYSTEM, ...).
  bool subtree_is_protected(KeyId key, bool including_key = true);
  void remove_tree(KeyId key);
  // Removes every subkey and value of `key`, keeping the key.
  void clear(KeyId key);

  std::optional<StoredValue> value(KeyId key, std::string_view name);
  std::optional<StoredValue> value_at(KeyId key, std::uint32_t index);
  void put_value(KeyId key, std::string_view name, RegType type, std::span<const std::uint8_t> data);
  bool remove_value(KeyId key, std::string_view name);
  StoredKeyStats stats(KeyId key);

 private:
  void create_schema();
  KeyId add_child(KeyId parent, std::string_view name, bool is_protected);
  KeyId ensure_child(KeyId parent, std::string_view name, bool is_protected);
  void touch(KeyId key);
  Win32Error run(bool for_write, const std::function<Win32Error()>& body);

  std::mutex mutex_;
  MachineDb db_;
  std::map<std::string, KeyId> user_hives_;
};

}  // namespace platform
