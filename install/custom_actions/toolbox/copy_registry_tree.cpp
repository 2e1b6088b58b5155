// Registry keys copied value by value and key by key.
#include "install/custom_actions/toolbox/copy_registry_tree.h"

#include <string>

namespace custom_actions {

namespace {

// KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, as the copies ask.
constexpr platform::RegSam kCopyAccess = 0x2001F;

}  // namespace

void CopyRegistryTree(const platform::RegistryKey& destination, const platform::RegistryKey& source) {
  // Names of any length are taken: a long name must not end the copy early.
  platform::RegistryValue value;
  for (std::uint32_t index = 0; source.enum_value(index, value) == platform::kErrorSuccess; ++index) {
    destination.set_value(value.name, value.type, value.data);
  }
  std::string name;
  for (std::uint32_t index = 0; source.enum_key(index, name) == platform::kErrorSuccess; ++index) {
    platform::RegistryKey to;
    platform::RegistryKey from;
    if (destination.create(name, kCopyAccess, to) == platform::kErrorSuccess &&
        source.open(name, kCopyAccess, from) == platform::kErrorSuccess) {
      CopyRegistryTree(to, from);
    }
  }
}

}  // namespace custom_actions
