/*
 * Applies a parsed registration script to the registry, or takes it back out. Both directions go
 * through one function that parses the whole text into a tree, opens each root the tree names and
 * hands its keys to a recursive walker, which either adds or removes them. The walker holds the
 * target and the access mask that its opens and creates use. Registry calls answer with Win32
 * errors, which travel up unchanged and become an HRESULT at the end. Nothing is rolled back: what
 * was changed before a failure stays changed.
 */
#include "platform/com/registry_script/registry_script.h"

#include "platform/registry/registry_key.h"

namespace platform {

namespace {

using registry_script::KeyMark;
using registry_script::ScriptKey;
using registry_script::ScriptRoot;
using registry_script::ScriptValue;

// Either code means there is nothing to delete, which the walker counts as done, so removing twice
// succeeds.
bool missing(Win32Error error) { return error == kErrorFileNotFound || error == kErrorPathNotFound; }

class ScriptRun {
 public:
  // The view bit goes into the access mask, so keys are opened and created in the chosen 32-bit or
  // 64-bit view.
  explicit ScriptRun(const RegistryScriptTarget& target) : target_(target), access_(kKeyAllAccess | target.view) {}

  // Only registering may create Software\Classes; unregistering opens it, so that cleaning up
  // doesn't leave a new key behind. The other roots are opened in both cases.
  Win32Error open_root(RootKey root, RegistryKey& out, bool create) const {
    if (root == RootKey::ClassesRoot && target_.per_user_classes) {
      RegistryKey user = RegistryKey::predefined(RootKey::CurrentUser);
      return create ? user.create("Software\\Classes", access_, out) : user.open("Software\\Classes", access_, out);
    }
    return RegistryKey::predefined(root).open("", access_, out);
  }

  Win32Error add(const RegistryKey& parent, const ScriptKey& key) const {
    // ForceRemove goes on after the deletion and builds the key afresh, while Delete ends here.
    if (key.mark == KeyMark::Delete || key.mark == KeyMark::ForceRemove) {
      Win32Error error = parent.delete_tree(key.name);
      if (error != kErrorSuccess && !missing(error)) return error;
      if (key.mark == KeyMark::Delete) return kErrorSuccess;
    }
    RegistryKey self;
    if (Win32Error error = parent.create(key.name, access_, self); error != kErrorSuccess) return error;
    if (key.default_value) {
      if (Win32Error error = set(self, "", *key.default_value); error != kErrorSuccess) return error;
    }
    for (const auto& value : key.values) {
      if (Win32Error error = set(self, value.name, value.value); error != kErrorSuccess) return error;
    }
    for (const auto& subkey : key.subkeys) {
      if (Win32Error error = add(self, subkey); error != kErrorSuccess) return error;
    }
    return kErrorSuccess;
  }

  Win32Error remove(const RegistryKey& parent, const ScriptKey& key) const {
    // The key was deleted when registering, and there is nothing to restore.
    if (key.mark == KeyMark::Delete) return kErrorSuccess;
    if (key.mark == KeyMark::ForceRemove) {
      Win32Error error = parent.delete_tree(key.name);
      return missing(error) ? kErrorSuccess : error;
    }
    RegistryKey self;
    if (Win32Error error = parent.open(key.name, access_, self); error != kErrorSuccess) {
      return missing(error) ? kErrorSuccess : error;
    }
    // Values go first, then subkeys, then the key itself, because whether the key may go depends
    // on what is left below it.
    for (const auto& value : key.values) {
      Win32Error error = self.delete_value(value.name);
      if (error != kErrorSuccess && !missing(error)) return error;
    }
    for (const auto& subkey : key.subkeys) {
      if (Win32Error error = remove(self, subkey); error != kErrorSuccess) return error;
    }
    // The mark protects only the key itself; its listed values and subkeys have already been
    // handled above.
    if (key.mark == KeyMark::NoRemove) return kErrorSuccess;
    RegistryKeyInfo info;
    if (Win32Error error = self.query_info(info); error != kErrorSuccess) return error;
    // Counted after the script's own subkeys were removed, so what remains belongs to others or
    // was kept on purpose. Leftover values don't keep the key.
    if (info.subkeys != 0) return kErrorSuccess;
    // Windows finishes deleting a key only when its last handle is closed, so this one is given up
    // first.
    self.close();
    Win32Error error = parent.delete_key(key.name, target_.view);
    return missing(error) ? kErrorSuccess : error;
  }

 private:
  static Win32Error set(const RegistryKey& key, std::string_view name, const ScriptValue& value) {
    return key.set_value(name, value.type, value.data);
  }

  RegistryScriptTarget target_;
  RegSam access_;
};

HRESULT run(std::string_view script, const Replacements& replacements, const RegistryScriptTarget& target,
            std::string* error, bool registering) {
  registry_script::ParseResult parsed = registry_script::parse_script(script, replacements);
  if (!parsed.ok) {
    if (error != nullptr) *error = parsed.error;
    return kScriptMalformed;
  }
  ScriptRun runner(target);
  for (const ScriptRoot& root : parsed.tree) {
    RegistryKey root_key;
    Win32Error failure = runner.open_root(root.root, root_key, registering);
    // With no root key there is nothing to unregister below it, and the next root still gets its
    // turn.
    if (!registering && missing(failure)) continue;
    for (const ScriptKey& key : root.keys) {
      // Also catches a failure of open_root, so that both kinds of error reach the report below.
      if (failure != kErrorSuccess) break;
      failure = registering ? runner.add(root_key, key) : runner.remove(root_key, key);
    }
    if (failure != kErrorSuccess) {
      if (error != nullptr) *error = "registry error " + std::to_string(failure);
      return HRESULT_FROM_WIN32(failure);
    }
  }
  return S_OK;
}

}  // namespace

HRESULT register_script(std::string_view script, const Replacements& replacements, const RegistryScriptTarget& target,
                        std::string* error) {
  return run(script, replacements, target, error, true);
}

HRESULT unregister_script(std::string_view script, const Replacements& replacements,
                          const RegistryScriptTarget& target, std::string* error) {
  return run(script, replacements, target, error, false);
}

// Scripts that ran before the failing one stay registered. The reason text isn't passed on, only
// the HRESULT.
HRESULT register_scripts(std::initializer_list<std::string_view> scripts, const Replacements& replacements,
                         const RegistryScriptTarget& target) {
  for (std::string_view script : scripts) {
    const HRESULT hr = register_script(script, replacements, target);
    if (hr != S_OK) return hr;
  }
  return S_OK;
}

// Runs in the order given, not in reverse, and scripts after a failing one are left untouched.
HRESULT unregister_scripts(std::initializer_list<std::string_view> scripts, const Replacements& replacements,
                           const RegistryScriptTarget& target) {
  for (std::string_view script : scripts) {
    const HRESULT hr = unregister_script(script, replacements, target);
    if (hr != S_OK) return hr;
  }
  return S_OK;
}

}  // namespace platform
