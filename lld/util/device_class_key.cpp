// Walks the imaging class key's subkeys for the scanner's own.
#include "lld/util/device_class_key.h"

#include <cstdint>

#include "platform/registry/registry_key.h"
#include "platform/text/utf.h"
#include "common/util/text.h"

namespace lld {
namespace {

constexpr std::uint32_t kSubkeyNameChars = 256;  // 255 and the terminator
constexpr std::size_t kDeviceValueBytes = 1024;
constexpr std::size_t kCheckedStringBytes = 520;

// A stored string value's text up to its first NUL, when it is a string
// (SZ or EXPAND_SZ) of at most `maxBytes`; with `strict`, also of even length
// and ending in a NUL character.
std::optional<std::string> StringValue(const platform::RegistryKey& key, std::string_view name, std::size_t maxBytes,
                                       bool strict) {
  platform::RegistryValue value;
  if (key.query_value(name, value) != platform::kErrorSuccess) return std::nullopt;
  if (value.type != platform::kRegSz && value.type != platform::kRegExpandSz) return std::nullopt;
  const std::vector<std::uint8_t>& data = value.data;
  if (data.size() > maxBytes) return std::nullopt;
  if (strict && (data.size() % 2 != 0 || data.size() < 2 || data[data.size() - 1] != 0 || data[data.size() - 2] != 0)) {
    return std::nullopt;
  }
  std::u16string text;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == u'\0') break;
    text.push_back(unit);
  }
  return platform::utf16_to_utf8(text);
}

std::string Upper(std::string_view text) {
  std::string out;
  common::ToUpperString(out, std::string(text));
  return out;
}

// Calls `visit` with each subkey opened for reading, in index order, until it
// answers true or the enumeration ends. With `stopAtUnopenable` a subkey that
// can't be opened ends the walk, else it is skipped.
template <typename Visit>
void WalkClassKeys(bool stopAtUnopenable, Visit&& visit) {
  platform::RegistryKey classKey;
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
          .open(kImageClassKey, platform::kKeyRead, classKey) != platform::kErrorSuccess) {
    return;
  }
  for (std::uint32_t index = 0;; ++index) {
    std::string name;
    if (classKey.enum_key(index, name, kSubkeyNameChars) != platform::kErrorSuccess) return;
    platform::RegistryKey subkey;
    if (classKey.open(name, platform::kKeyRead, subkey) != platform::kErrorSuccess) {
      if (stopAtUnopenable) return;
      continue;
    }
    if (visit(subkey)) return;
  }
}

}  // namespace

std::string ReadDeviceClassValue(std::string_view valueName, std::string_view devicePath) {
  std::string result;
  WalkClassKeys(true, [&](const platform::RegistryKey& subkey) {
    std::optional<std::string> symbolic = StringValue(subkey, "SymbolicName", kDeviceValueBytes, false);
    if (!symbolic || *symbolic != devicePath) return false;
    result = StringValue(subkey, valueName, kDeviceValueBytes, false).value_or("");
    return true;
  });
  return result;
}

std::optional<std::string> ReadDeviceClassString(std::string_view valueName, std::string_view devicePath) {
  std::optional<std::string> result;
  const std::string wanted = Upper(devicePath);
  WalkClassKeys(false, [&](const platform::RegistryKey& subkey) {
    std::optional<std::string> symbolic = StringValue(subkey, "SymbolicName", kCheckedStringBytes, true);
    if (!symbolic || Upper(*symbolic) != wanted) return false;
    result = StringValue(subkey, valueName, kCheckedStringBytes, true);
    return true;
  });
  return result;
}

}  // namespace lld
