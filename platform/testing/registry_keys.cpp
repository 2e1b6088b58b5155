#include "platform/testing/registry_keys.h"

namespace platform::testing {

namespace {

void list_keys(const RegistryKey& key, const std::string& path, std::set<std::string>& out) {
  std::string name;
  for (std::uint32_t i = 0; key.enum_key(i, name) == kErrorSuccess; ++i) {
    RegistryKey child;
    if (key.open(name, kKeyRead, child) != kErrorSuccess) continue;
    out.insert(path + name);
    list_keys(child, path + name + "\\", out);
  }
}

}  // namespace

std::set<std::string> keys_below(RootKey root, const std::string& path) {
  std::set<std::string> out;
  RegistryKey key;
  if (RegistryKey::predefined(root).open(path, kKeyRead | kKeyWow64_64Key, key) == kErrorSuccess) {
    list_keys(key, "", out);
  }
  return out;
}

}  // namespace platform::testing
