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

void list_values(const RegistryKey& key, const std::string& path, std::map<std::string, std::string>& out) {
  RegistryValue value;
  for (std::uint32_t i = 0; key.enum_value(i, value) == kErrorSuccess; ++i) {
    std::string text = std::to_string(value.type) + ":";
    text.append(value.data.begin(), value.data.end());
    out[path + "\\" + value.name] = text;
  }
  out[path];  // the key itself, also without values
  std::string name;
  for (std::uint32_t i = 0; key.enum_key(i, name) == kErrorSuccess; ++i) {
    RegistryKey child;
    if (key.open(name, kKeyRead, child) == kErrorSuccess) list_values(child, path.empty() ? name : path + "\\" + name, out);
  }
}

}  // namespace

std::map<std::string, std::string> values_below(RootKey root, const std::string& path) {
  std::map<std::string, std::string> out;
  RegistryKey key;
  if (RegistryKey::predefined(root).open(path, kKeyRead | kKeyWow64_64Key, key) == kErrorSuccess) {
    list_values(key, "", out);
  }
  return out;
}

std::set<std::string> keys_below(RootKey root, const std::string& path) {
  std::set<std::string> out;
  RegistryKey key;
  if (RegistryKey::predefined(root).open(path, kKeyRead | kKeyWow64_64Key, key) == kErrorSuccess) {
    list_keys(key, "", out);
  }
  return out;
}

}  // namespace platform::testing
