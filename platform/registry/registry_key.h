// A registry key handle: RAII, one owner, every method answering a Windows
// error number. This is the registry's public door.
//
//   RegistryKey key;
//   if (RegistryKey::predefined(RootKey::LocalMachine).open("Software\\Maker\\TWAIN", kKeyRead, key) == kErrorSuccess)
//     debug = read_dword_or(key, "Debug", 0);
//
// Strings: names and string values are UTF-8 here; the stored form of string
// values is Windows' own (UTF-16LE with a terminator), so the raw accessors
// see exactly the bytes a Windows program would, and a value written raw with
// an odd length or without terminator stays so.
//
// Views: an operation runs in the view named by kKeyWow64_32Key or
// kKeyWow64_64Key in its access mask, else in the view its parent handle was
// opened in, else (on a predefined root) in the process's declared bitness.
//
// Access: the rights asked for when opening are enforced (ERROR_ACCESS_DENIED):
// values need kKeyQueryValue to read or enumerate, kKeySetValue to change;
// enumerating subkeys needs kKeyEnumerateSubKeys; creating a key needs
// kKeyCreateSubKey on the handle it is created through.
//
// HKCR: a key that exists in the user's Software\Classes is that one (values
// are read and written there); otherwise the machine's. New keys go to the
// machine's classes unless their parent exists only per-user. Enumerating
// subkeys lists both sides merged.
//
// Deleting through HKCR removes the user's key when there is one, else the
// machine's.
//
// A handle whose key was deleted answers ERROR_KEY_DELETED to everything.
// Handles belong to the process that opened them: a forked child opens its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/bitness.h"
#include "platform/registry/registry_types.h"

namespace platform {

class RegistryStore;

struct RegistryValue {
  std::string name;  // as created
  RegType type = kRegNone;
  std::vector<std::uint8_t> data;
};

// RegQueryInfoKey's answers. Lengths are in UTF-16 characters without the
// terminator; data sizes in bytes.
struct RegistryKeyInfo {
  std::uint32_t subkeys = 0;
  std::uint32_t max_subkey_name_chars = 0;
  std::uint32_t values = 0;
  std::uint32_t max_value_name_chars = 0;
  std::uint32_t max_value_bytes = 0;
  std::uint64_t last_write_time = 0;  // FILETIME
};

class RegistryKey {
 public:
  RegistryKey() = default;  // not open
  RegistryKey(RegistryKey&&) noexcept = default;
  RegistryKey& operator=(RegistryKey&&) noexcept = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() = default;

  // A predefined root of this process's machine (DUNE9X_ROOT). It never
  // fails; when the machine database can't be opened every operation answers
  // ERROR_REGISTRY_IO_FAILED.
  static RegistryKey predefined(RootKey root);
  // The same over a given store (tests, tools working on another root).
  static RegistryKey predefined(RootKey root, std::shared_ptr<RegistryStore> store);

  bool is_open() const { return open_; }
  void close();

  // Opens an existing key below this one; "" opens this key again.
  // ERROR_FILE_NOT_FOUND when it doesn't exist.
  Win32Error open(std::string_view subkey, RegSam access, RegistryKey& out) const;
  // Opens the key, creating it and any missing parent.
  Win32Error create(std::string_view subkey, RegSam access, RegistryKey& out,
                    KeyDisposition* disposition = nullptr) const;

  // The whole value, raw. "" names the default value.
  Win32Error query_value(std::string_view name, RegistryValue& value) const;
  // RegQueryValueEx's buffer rules: `size` is the value's byte size on
  // return; a buffer without storage only measures; a buffer smaller than
  // the value gets ERROR_MORE_DATA and is left untouched. `type` may be null.
  Win32Error query_value(std::string_view name, RegType* type, std::span<std::uint8_t> buffer,
                         std::uint32_t& size) const;
  // Stores raw bytes under any type (up to kMaxValueBytes).
  Win32Error set_value(std::string_view name, RegType type, std::span<const std::uint8_t> data) const;

  // Typed accessors. Getters answer ERROR_UNSUPPORTED_TYPE for another type and
  // ERROR_INVALID_DATA for bytes that don't fit the type.
  Win32Error get_string(std::string_view name, std::string& value, RegType* type = nullptr) const;  // SZ or EXPAND_SZ
  Win32Error set_string(std::string_view name, std::string_view value, RegType type = kRegSz) const;
  Win32Error get_multi_string(std::string_view name, std::vector<std::string>& value) const;
  Win32Error set_multi_string(std::string_view name, std::span<const std::string> value) const;
  Win32Error get_dword(std::string_view name, std::uint32_t& value) const;
  Win32Error set_dword(std::string_view name, std::uint32_t value) const;
  Win32Error get_qword(std::string_view name, std::uint64_t& value) const;
  Win32Error set_qword(std::string_view name, std::uint64_t value) const;

  Win32Error delete_value(std::string_view name) const;

  // Subkeys in Windows' order (names compared upper-cased); ERROR_NO_MORE_ITEMS
  // past the end. `name_capacity` is a caller's buffer size in characters with
  // the terminator: a longer name is ERROR_MORE_DATA.
  Win32Error enum_key(std::uint32_t index, std::string& name, std::uint32_t name_capacity = kUnlimitedChars) const;
  // Values in the order they were first created.
  Win32Error enum_value(std::uint32_t index, RegistryValue& value,
                        std::uint32_t name_capacity = kUnlimitedChars) const;
  Win32Error query_info(RegistryKeyInfo& info) const;

  // Deletes a key without subkeys (ERROR_ACCESS_DENIED otherwise); "" deletes
  // this key (the handle needs kDelete). `view` may hold a kKeyWow64_* flag.
  Win32Error delete_key(std::string_view subkey, RegSam view = 0) const;
  // Deletes a key with everything below it; "" empties this key of subkeys
  // and values (the handle needs kDelete, kKeyEnumerateSubKeys and kKeyQueryValue).
  Win32Error delete_tree(std::string_view subkey) const;
  // Every write is durable when it returns; kept for callers that flush.
  Win32Error flush() const;

 private:
  struct StoredPath;

  Win32Error check_open() const;
  Win32Error view_for(RegSam access, Bitness& view) const;
  Win32Error ensure_user_hive() const;
  // Where `logical` (below this handle's root) is stored in `view`: for HKCR
  // the user's side first, then the machine's.
  std::vector<StoredPath> stored_paths(const std::vector<std::string>& logical, Bitness view) const;
  // These run inside a store transaction.
  std::optional<std::int64_t> locate(const std::vector<std::string>& logical, Bitness view) const;
  Win32Error self(std::int64_t& key) const;
  std::vector<std::pair<std::string, std::string>> subkeys_of(std::int64_t self_key) const;
  // Checks the handle and its rights, then runs `body` on the stored key.
  Win32Error with_self(bool for_write, RegSam needs, const std::function<Win32Error(std::int64_t)>& body) const;
  Win32Error resolve_subkey(std::string_view subkey, RegSam access, std::vector<std::string>& logical,
                            Bitness& view) const;
  // A handle on the stored key `bound` at `logical` below this handle's root.
  RegistryKey child(std::vector<std::string> logical, Bitness view, RegSam access, std::int64_t bound) const;

  std::shared_ptr<RegistryStore> store_;
  RootKey root_ = RootKey::LocalMachine;
  std::string sid_;                       // the user of HKCU / HKCR
  std::vector<std::string> path_;         // below the root, as the caller spelt it
  std::optional<Bitness> view_;           // none on a predefined root
  RegSam access_ = 0;
  std::int64_t bound_ = 0;                // the stored key; 0 on a predefined root
  bool open_ = false;
};

// Convenience readers: the value, or `fallback` when the key or value is
// missing or of another type.
std::string read_string_or(const RegistryKey& key, std::string_view name, std::string_view fallback);
std::uint32_t read_dword_or(const RegistryKey& key, std::string_view name, std::uint32_t fallback);
// The same through a path below a predefined root; `view` may hold a kKeyWow64_* flag.
std::string read_string_or(RootKey root, std::string_view path, std::string_view name, std::string_view fallback,
                           RegSam view = 0);
std::uint32_t read_dword_or(RootKey root, std::string_view path, std::string_view name, std::uint32_t fallback,
                            RegSam view = 0);

}  // namespace platform
