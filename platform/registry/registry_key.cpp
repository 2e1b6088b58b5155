// Key handles: path resolution through views and HKCR's merge, access checks
// and the operations on one key.
#include "platform/registry/registry_key.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/registry/registry_path.h"
#include "platform/registry/registry_store.h"
#include "platform/registry/registry_value_codec.h"
#include "platform/registry/user_sid.h"

namespace platform {

// Carries out registry operations through a handle that remembers a root, a path, a view, granted
// rights and a stored key's id. Subkey operations pass through resolve_subkey(), which checks the
// text and picks the view; locate() then turns the logical path into a stored key inside a store
// transaction. Work on the handle's own key goes through with_self(), which checks handle and
// rights and runs a body on the id that self() finds. Typed accessors build on the raw
// query_value() and set_value(). The user's hive is ensured before the transaction starts, not
// within it.
struct RegistryKey::StoredPath {
  KeyId from;
  std::vector<std::string> components;
};

namespace {

// Generic and maximum rights stand for the key rights they imply.
RegSam effective_access(RegSam access) {
  // Generic bits must be expanded here because with_self() compares only specific rights; a handle
  // holding just kGenericRead would otherwise be refused by its own query_value().
  if ((access & (kGenericAll | kMaximumAllowed)) != 0) access |= kKeyAllAccess;
  if ((access & (kGenericRead | kGenericExecute)) != 0) access |= kKeyRead;
  if ((access & kGenericWrite) != 0) access |= kKeyWrite;
  // The view flags choose where to look and grant nothing, so they are dropped from the stored
  // rights; child() keeps the view separately.
  return access & ~(kKeyWow64_32Key | kKeyWow64_64Key);
}

std::vector<std::string> joined(std::initializer_list<std::string> head, const std::vector<std::string>& tail) {
  std::vector<std::string> out(head);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

}  // namespace

RegistryKey RegistryKey::predefined(RootKey root) {
  std::shared_ptr<RegistryStore> store;
  try {
    // A failure leaves the store null, which check_open() later turns into kErrorRegistryIoFailed,
    // so this function itself reports nothing.
    store = RegistryStore::current();
  } catch (...) {
    // Reported as ERROR_REGISTRY_IO_FAILED by every operation on the key.
  }
  return predefined(root, std::move(store));
}

RegistryKey RegistryKey::predefined(RootKey root, std::shared_ptr<RegistryStore> store) {
  RegistryKey key;
  key.store_ = std::move(store);
  key.root_ = root;
  // Only these two roots depend on a user; for the others sid_ stays empty and ensure_user_hive()
  // returns at once.
  if (root == RootKey::CurrentUser || root == RootKey::ClassesRoot) key.sid_ = current_user_sid();
  // view_ and bound_ keep their defaults: no view means the process's bitness applies, and id 0
  // marks a root that self() must look up by path.
  key.access_ = kKeyAllAccess;
  key.open_ = true;
  return key;
}

// Assigning a fresh handle also gives up this handle's share of the store and its rights, so later
// calls answer kErrorInvalidHandle.
void RegistryKey::close() { *this = RegistryKey(); }

Win32Error RegistryKey::check_open() const {
  // A closed handle has no store either, so this test comes first to tell it apart from a root
  // whose database couldn't be opened.
  if (!open_) return kErrorInvalidHandle;
  if (!store_) return kErrorRegistryIoFailed;
  return kErrorSuccess;
}

Win32Error RegistryKey::view_for(RegSam access, Bitness& view) const {
  bool want32 = (access & kKeyWow64_32Key) != 0;
  bool want64 = (access & kKeyWow64_64Key) != 0;
  if (want32 && want64) return kErrorInvalidParameter;
  // An explicit flag beats the handle's own view, which beats the process's bitness. A key opened
  // with kKeyWow64_32Key therefore passes the 32-bit view on to subkeys opened without a flag.
  view = want32 ? Bitness::X86 : want64 ? Bitness::X64 : view_.value_or(process_bitness());
  return kErrorSuccess;
}

// Must be called outside a store transaction: user_hive() takes the store's mutex and may run a
// write transaction of its own.
Win32Error RegistryKey::ensure_user_hive() const {
  if (root_ != RootKey::CurrentUser && root_ != RootKey::ClassesRoot) return kErrorSuccess;
  KeyId hive = 0;
  return store_->user_hive(sid_, hive);
}

// HKCR is the one root with two places, and the user's must stay first, since locate(),
// subkeys_of() and create() rely on that order. In the 32-bit view its "CLSID" gives
// <sid>\Software\Classes\Wow6432Node\CLSID below the users hive, then
// SOFTWARE\Classes\Wow6432Node\CLSID below the machine hive.
std::vector<RegistryKey::StoredPath> RegistryKey::stored_paths(const std::vector<std::string>& logical,
                                                                Bitness view) const {
  switch (root_) {
    case RootKey::LocalMachine:
      return {{kMachineHiveId, redirect_for_view(RegistryHive::Machine, logical, view)}};
    case RootKey::Users:
      return {{kUsersHiveId, redirect_for_view(RegistryHive::Users, logical, view)}};
    case RootKey::CurrentUser:
      return {{kUsersHiveId, redirect_for_view(RegistryHive::Users, joined({sid_}, logical), view)}};
    case RootKey::ClassesRoot:
      return {{kUsersHiveId, redirect_for_view(RegistryHive::Users, joined({sid_, "Software", "Classes"}, logical), view)},
              {kMachineHiveId, redirect_for_view(RegistryHive::Machine, joined({"SOFTWARE", "Classes"}, logical), view)}};
  }
  return {};
}

std::optional<KeyId> RegistryKey::locate(const std::vector<std::string>& logical, Bitness view) const {
  // The first side that holds the whole path wins, so a user's class key hides the machine's key
  // of the same path.
  for (const StoredPath& p : stored_paths(logical, view)) {
    if (std::optional<KeyId> id = store_->walk(p.from, p.components)) return id;
  }
  return std::nullopt;
}

Win32Error RegistryKey::self(KeyId& key) const {
  if (bound_ != 0) {
    // Stored ids are never reused, so a key deleted and created again under the same name has a
    // new id, and old handles keep answering kErrorKeyDeleted.
    if (!store_->exists(bound_)) return kErrorKeyDeleted;
    key = bound_;
    return kErrorSuccess;
  }
  // Only a predefined root gets here. Its path is empty, so HKCR resolves to the user's Classes
  // key, and values read or written on the bare root are the user's.
  std::optional<KeyId> root = locate(path_, view_.value_or(process_bitness()));
  if (!root) return kErrorBadKey;
  key = *root;
  return kErrorSuccess;
}

// For HKCR the given id is not used: it names one side only, so both sides are walked again from
// the handle's path.
std::vector<std::pair<std::string, std::string>> RegistryKey::subkeys_of(KeyId self_key) const {
  std::vector<std::pair<std::string, std::string>> out;  // (folded, name)
  if (root_ != RootKey::ClassesRoot) {
    for (StoredChild& c : store_->children(self_key)) out.emplace_back(std::move(c.folded), std::move(c.name));
    return out;
  }
  // The merged view lists both sides' subkeys once, with the user's spelling.
  std::map<std::string, std::string> merged;
  for (const StoredPath& p : stored_paths(path_, view_.value_or(process_bitness()))) {
    std::optional<KeyId> side = store_->walk(p.from, p.components);
    // Either side may lack the key; the other side's subkeys are still listed.
    if (!side) continue;
    // emplace() keeps an entry that is already there. If the user has "Foo.Bar" and the machine
    // "foo.bar", both fold to the same string and the user's spelling, met first, stays.
    for (StoredChild& c : store_->children(*side)) merged.emplace(std::move(c.folded), std::move(c.name));
  }
  // The map is ordered by folded name, the same order the store gives for the other roots, so
  // enumeration indexes mean the same under HKCR.
  out.assign(merged.begin(), merged.end());
  return out;
}

Win32Error RegistryKey::with_self(bool for_write, RegSam needs, const std::function<Win32Error(KeyId)>& body) const {
  if (Win32Error e = check_open(); e != kErrorSuccess) return e;
  // Every bit in needs must be held; needs of 0 asks for no right but still checks that the handle
  // is open and its key exists.
  if ((access_ & needs) != needs) return kErrorAccessDenied;
  if (Win32Error e = ensure_user_hive(); e != kErrorSuccess) return e;
  // Finding the key and running the body share one transaction, so the key can't be deleted
  // between the two steps.
  auto run = [&]() -> Win32Error {
    KeyId key = 0;
    if (Win32Error e = self(key); e != kErrorSuccess) return e;
    return body(key);
  };
  return for_write ? store_->write(run) : store_->read(run);
}

// Fills logical with the full path below the root and view with the view to use, and leaves the
// hive ready. It takes no look at the subkey itself; callers do that in their transaction.
Win32Error RegistryKey::resolve_subkey(std::string_view subkey, RegSam access, std::vector<std::string>& logical,
                                       Bitness& view) const {
  if (Win32Error e = check_open(); e != kErrorSuccess) return e;
  std::vector<std::string> components;
  if (Win32Error e = split_key_path(subkey, components); e != kErrorSuccess) return e;
  if (Win32Error e = view_for(access, view); e != kErrorSuccess) return e;
  logical = path_;
  logical.insert(logical.end(), components.begin(), components.end());
  // Four is the most that storage adds to a logical path: an HKCR key such as CLSID in the 32-bit
  // view gains the sid, Software, Classes and Wow6432Node. Checking here keeps the stored path
  // within kMaxKeyDepth too.
  if (logical.size() + 4 > kMaxKeyDepth) return kErrorInvalidParameter;
  return ensure_user_hive();
}

Win32Error RegistryKey::open(std::string_view subkey, RegSam access, RegistryKey& out) const {
  std::vector<std::string> logical;
  Bitness view{};
  if (Win32Error e = resolve_subkey(subkey, access, logical, view); e != kErrorSuccess) return e;
  KeyId found = 0;
  Win32Error result = store_->read([&]() -> Win32Error {
    KeyId me = 0;
    // The id is not needed, only the check: without it a handle whose key was deleted could still
    // open subkeys by path after the key was created again.
    if (Win32Error e = self(me); e != kErrorSuccess) return e;
    std::optional<KeyId> id = locate(logical, view);
    if (!id) return kErrorFileNotFound;
    found = *id;
    return kErrorSuccess;
  });
  if (result != kErrorSuccess) return result;
  // The new handle is complete before it is assigned, so out may be this same handle, and a failed
  // open leaves out as it was.
  out = child(std::move(logical), view, access, found);
  return kErrorSuccess;
}

// The view is fixed here even if it came from the process default, and a nonzero bound ties the
// handle to one stored key, whichever HKCR side it came from.
RegistryKey RegistryKey::child(std::vector<std::string> logical, Bitness view, RegSam access, std::int64_t bound) const {
  RegistryKey key;
  key.store_ = store_;
  key.root_ = root_;
  key.sid_ = sid_;
  key.path_ = std::move(logical);
  key.view_ = view;
  key.access_ = effective_access(access);
  key.bound_ = bound;
  key.open_ = true;
  return key;
}

Win32Error RegistryKey::create(std::string_view subkey, RegSam access, RegistryKey& out,
                               KeyDisposition* disposition) const {
  std::vector<std::string> logical;
  Bitness view{};
  if (Win32Error e = resolve_subkey(subkey, access, logical, view); e != kErrorSuccess) return e;
  KeyId found = 0;
  bool created = false;
  Win32Error result = store_->write([&]() -> Win32Error {
    KeyId me = 0;
    if (Win32Error e = self(me); e != kErrorSuccess) return e;
    // The lookup runs inside the write transaction, so finding nothing and adding the key are one
    // step. An existing key is opened without needing kKeyCreateSubKey.
    if (std::optional<KeyId> id = locate(logical, view)) {
      found = *id;
      return kErrorSuccess;
    }
    if ((access_ & kKeyCreateSubKey) == 0) return kErrorAccessDenied;
    std::vector<StoredPath> paths = stored_paths(logical, view);
    const StoredPath* target = &paths.front();
    // Two places are returned only for HKCR; the other roots have a single target.
    if (paths.size() == 2) {
      // HKCR: a new key goes where its deepest existing parent is, the
      // machine's classes when both sides have it.
      auto depth = [&](std::size_t side) {
        // Counts how many leading components exist on one side, trying the longest prefix first; 0
        // means only Classes itself is there. Each prefix is mapped afresh because redirection may
        // add a component to it.
        for (std::size_t n = logical.size(); n > 0; --n) {
          std::vector<std::string> prefix(logical.begin(), logical.begin() + static_cast<std::ptrdiff_t>(n));
          const StoredPath p = stored_paths(prefix, view)[side];
          if (store_->walk(p.from, p.components)) return n;
        }
        return std::size_t{0};
      };
      // For "Foo\Bar" with Foo only on the user's side the depths are 0 for the machine and 1 for
      // the user, so the key goes to the user. With Foo on both sides it is 1 against 1, and the
      // tie goes to the machine.
      if (depth(1) >= depth(0)) target = &paths[1];
    }
    if (target->components.size() > kMaxKeyDepth) return kErrorInvalidParameter;
    // Missing parents are added in the same transaction; created becomes true if one or more
    // components had to be added.
    found = store_->walk_create(target->from, target->components, created);
    return kErrorSuccess;
  });
  if (result != kErrorSuccess) return result;
  out = child(std::move(logical), view, access, found);
  if (disposition != nullptr) {
    *disposition = created ? KeyDisposition::CreatedNewKey : KeyDisposition::OpenedExistingKey;
  }
  return kErrorSuccess;
}

Win32Error RegistryKey::query_value(std::string_view name, RegistryValue& value) const {
  if (Win32Error e = check_value_name(name); e != kErrorSuccess) return e;
  return with_self(false, kKeyQueryValue, [&](KeyId key) -> Win32Error {
    std::optional<StoredValue> stored = store_->value(key, name);
    if (!stored) return kErrorFileNotFound;
    // The name returned is the stored spelling, which may differ in case from the one asked for.
    value = RegistryValue{std::move(stored->name), stored->type, std::move(stored->data)};
    return kErrorSuccess;
  });
}

// Type and size are filled in before the buffer is judged, so they are valid with kErrorMoreData
// too. A 12-byte value and an 8-byte buffer give size 12 and no copied bytes; the caller can retry
// with the right size.
Win32Error RegistryKey::query_value(std::string_view name, RegType* type, std::span<std::uint8_t> buffer,
                                    std::uint32_t& size) const {
  RegistryValue value;
  if (Win32Error e = query_value(name, value); e != kErrorSuccess) return e;
  if (type != nullptr) *type = value.type;
  size = static_cast<std::uint32_t>(value.data.size());
  if (buffer.data() == nullptr) return kErrorSuccess;
  if (buffer.size() < value.data.size()) return kErrorMoreData;
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!value.data.empty()) std::memcpy(buffer.data(), value.data.data(), value.data.size());
  return kErrorSuccess;
}

// The bytes are not compared with the type: three bytes stored as kRegDword are accepted here and
// make get_dword() answer kErrorInvalidData later.
Win32Error RegistryKey::set_value(std::string_view name, RegType type, std::span<const std::uint8_t> data) const {
  if (Win32Error e = check_value_name(name); e != kErrorSuccess) return e;
  if (data.size() > kMaxValueBytes) return kErrorInvalidParameter;
  return with_self(true, kKeySetValue, [&](KeyId key) {
    store_->put_value(key, name, type, data);
    return kErrorSuccess;
  });
}

Win32Error RegistryKey::get_string(std::string_view name, std::string& value, RegType* type) const {
  RegistryValue stored;
  if (Win32Error e = query_value(name, stored); e != kErrorSuccess) return e;
  // Checked before decoding, so a binary value is never read as text.
  if (stored.type != kRegSz && stored.type != kRegExpandSz) return kErrorUnsupportedType;
  if (Win32Error e = decode_reg_string(stored.data, value); e != kErrorSuccess) return e;
  if (type != nullptr) *type = stored.type;
  return kErrorSuccess;
}

Win32Error RegistryKey::set_string(std::string_view name, std::string_view value, RegType type) const {
  // Other types are refused because the encoding below is only right for these two; use
  // set_value() for raw bytes.
  if (type != kRegSz && type != kRegExpandSz) return kErrorInvalidParameter;
  std::vector<std::uint8_t> bytes;
  if (Win32Error e = encode_reg_string(value, bytes); e != kErrorSuccess) return e;
  return set_value(name, type, bytes);
}

Win32Error RegistryKey::get_multi_string(std::string_view name, std::vector<std::string>& value) const {
  RegistryValue stored;
  if (Win32Error e = query_value(name, stored); e != kErrorSuccess) return e;
  if (stored.type != kRegMultiSz) return kErrorUnsupportedType;
  return decode_reg_multi_string(stored.data, value);
}

Win32Error RegistryKey::set_multi_string(std::string_view name, std::span<const std::string> value) const {
  std::vector<std::uint8_t> bytes;
  if (Win32Error e = encode_reg_multi_string(value, bytes); e != kErrorSuccess) return e;
  return set_value(name, kRegMultiSz, bytes);
}

Win32Error RegistryKey::get_dword(std::string_view name, std::uint32_t& value) const {
  RegistryValue stored;
  if (Win32Error e = query_value(name, stored); e != kErrorSuccess) return e;
  if (stored.type != kRegDword) return kErrorUnsupportedType;
  if (stored.data.size() != 4) return kErrorInvalidData;
  value = 0;
  // Stored little-endian, so the loop takes the last byte first: 78 56 34 12 gives 0x12, 0x1234,
  // 0x123456 and finally 0x12345678, whatever the host's byte order.
  for (int i = 3; i >= 0; --i) value = (value << 8) | stored.data[static_cast<std::size_t>(i)];
  return kErrorSuccess;
}

Win32Error RegistryKey::set_dword(std::string_view name, std::uint32_t value) const {
  return set_value(name, kRegDword, encode_reg_dword(value));
}

Win32Error RegistryKey::get_qword(std::string_view name, std::uint64_t& value) const {
  RegistryValue stored;
  if (Win32Error e = query_value(name, stored); e != kErrorSuccess) return e;
  if (stored.type != kRegQword) return kErrorUnsupportedType;
  // A wrong length is refused before value is touched; the loop below indexes eight bytes and
  // depends on it.
  if (stored.data.size() != 8) return kErrorInvalidData;
  value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | stored.data[static_cast<std::size_t>(i)];
  return kErrorSuccess;
}

Win32Error RegistryKey::set_qword(std::string_view name, std::uint64_t value) const {
  return set_value(name, kRegQword, encode_reg_qword(value));
}

Win32Error RegistryKey::delete_value(std::string_view name) const {
  if (Win32Error e = check_value_name(name); e != kErrorSuccess) return e;
  return with_self(true, kKeySetValue,
                   [&](KeyId key) { return store_->remove_value(key, name) ? kErrorSuccess : kErrorFileNotFound; });
}

// The index is applied to the current list on each call, so deleting or adding subkeys between
// calls shifts the later ones. To delete while enumerating, ask for index 0 again or collect the
// names first.
Win32Error RegistryKey::enum_key(std::uint32_t index, std::string& name, std::uint32_t name_capacity) const {
  return with_self(false, kKeyEnumerateSubKeys, [&](KeyId key) -> Win32Error {
    std::optional<std::string> found;
    if (root_ == RootKey::ClassesRoot) {
      // HKCR builds the merged list anew for each index; the other roots let the database pick the
      // row.
      auto all = subkeys_of(key);
      if (index < all.size()) found = std::move(all[index].second);
    } else {
      found = store_->child_at(key, index);
    }
    if (!found) return kErrorNoMoreItems;
    // The capacity includes the terminator: "Maker" is 5 units and needs 6. On kErrorMoreData name
    // is left untouched.
    if (utf16_units(*found) + 1 > name_capacity) return kErrorMoreData;
    name = std::move(*found);
    return kErrorSuccess;
  });
}

// Unlike subkeys, values are not merged under HKCR: they come from the one stored key the handle
// resolves to.
Win32Error RegistryKey::enum_value(std::uint32_t index, RegistryValue& value, std::uint32_t name_capacity) const {
  return with_self(false, kKeyQueryValue, [&](KeyId key) -> Win32Error {
    std::optional<StoredValue> found = store_->value_at(key, index);
    if (!found) return kErrorNoMoreItems;
    if (utf16_units(found->name) + 1 > name_capacity) return kErrorMoreData;
    value = RegistryValue{std::move(found->name), found->type, std::move(found->data)};
    return kErrorSuccess;
  });
}

Win32Error RegistryKey::query_info(RegistryKeyInfo& info) const {
  return with_self(false, kKeyQueryValue, [&](KeyId key) {
    StoredKeyStats stats = store_->stats(key);
    RegistryKeyInfo out;
    // Subkeys are counted through subkeys_of() so that the count under HKCR matches what
    // enum_key() lists; the remaining figures describe the one stored key.
    for (const auto& [folded, name] : subkeys_of(key)) {
      ++out.subkeys;
      out.max_subkey_name_chars = std::max(out.max_subkey_name_chars, static_cast<std::uint32_t>(utf16_units(name)));
    }
    out.values = stats.values;
    out.max_value_name_chars = stats.max_value_name_chars;
    out.max_value_bytes = stats.max_value_bytes;
    out.last_write_time = stats.last_write_time;
    info = out;
    return kErrorSuccess;
  });
}

Win32Error RegistryKey::delete_key(std::string_view subkey, RegSam view_flags) const {
  if (subkey.empty()) {
    return with_self(true, kDelete, [&](KeyId key) -> Win32Error {
      // A predefined root can't be deleted, and neither can the keys the store marks as protected.
      // has_children() looks at the stored key alone, so under HKCR subkeys on the other side
      // don't block it.
      if (bound_ == 0 || store_->subtree_is_protected(key) || store_->has_children(key)) return kErrorAccessDenied;
      store_->remove_tree(key);
      return kErrorSuccess;
    });
  }
  std::vector<std::string> logical;
  Bitness view{};
  if (Win32Error e = resolve_subkey(subkey, view_flags, logical, view); e != kErrorSuccess) return e;
  return with_self(true, 0, [&](KeyId) -> Win32Error {
    // Only the first match is removed. Under HKCR this can be the user's key, after which the same
    // path shows the machine's key if there is one.
    std::optional<KeyId> target = locate(logical, view);
    if (!target) return kErrorFileNotFound;
    if (store_->subtree_is_protected(*target) || store_->has_children(*target)) return kErrorAccessDenied;
    store_->remove_tree(*target);
    return kErrorSuccess;
  });
}

Win32Error RegistryKey::delete_tree(std::string_view subkey) const {
  if (subkey.empty()) {
    return with_self(true, kDelete | kKeyEnumerateSubKeys | kKeyQueryValue, [&](KeyId key) -> Win32Error {
      // The key itself is left out of the test because it survives: a handle on HKLM\SYSTEM may be
      // emptied although that key is protected, while one on HKLM is refused because SOFTWARE
      // below it is protected.
      if (store_->subtree_is_protected(key, false)) return kErrorAccessDenied;
      store_->clear(key);
      return kErrorSuccess;
    });
  }
  std::vector<std::string> logical;
  Bitness view{};
  // No view flags can be given here, so the handle's own view decides which key is meant.
  if (Win32Error e = resolve_subkey(subkey, 0, logical, view); e != kErrorSuccess) return e;
  return with_self(true, 0, [&](KeyId) -> Win32Error {
    std::optional<KeyId> target = locate(logical, view);
    if (!target) return kErrorFileNotFound;
    // One protected key anywhere below refuses the whole call before a row is deleted, so the tree
    // is never left half removed.
    if (store_->subtree_is_protected(*target)) return kErrorAccessDenied;
    store_->remove_tree(*target);
    return kErrorSuccess;
  });
}

Win32Error RegistryKey::flush() const {
  // Does no work on the key, but a closed handle or a deleted key is still reported.
  return with_self(false, 0, [](KeyId) { return kErrorSuccess; });
}

// Every failure ends in the fallback, also a missing right or bytes that can't be decoded; call
// get_string() where the reason matters.
std::string read_string_or(const RegistryKey& key, std::string_view name, std::string_view fallback) {
  std::string value;
  return key.get_string(name, value) == kErrorSuccess ? value : std::string(fallback);
}

std::uint32_t read_dword_or(const RegistryKey& key, std::string_view name, std::uint32_t fallback) {
  std::uint32_t value = 0;
  return key.get_dword(name, value) == kErrorSuccess ? value : fallback;
}

std::string read_string_or(RootKey root, std::string_view path, std::string_view name, std::string_view fallback,
                           RegSam view) {
  RegistryKey key;
  // The root is a temporary; the opened key shares ownership of the store and stays usable after
  // it is gone.
  if (RegistryKey::predefined(root).open(path, kKeyQueryValue | view, key) != kErrorSuccess) return std::string(fallback);
  return read_string_or(key, name, fallback);
}

std::uint32_t read_dword_or(RootKey root, std::string_view path, std::string_view name, std::uint32_t fallback,
                            RegSam view) {
  RegistryKey key;
  if (RegistryKey::predefined(root).open(path, kKeyQueryValue | view, key) != kErrorSuccess) return fallback;
  return read_dword_or(key, name, fallback);
}

}  // namespace platform
