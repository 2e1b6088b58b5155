// The device-value reader of the HAL process.
#include "hal/server/device_values.h"

#include "platform/registry/registry_key.h"
#include "platform/text/utf.h"

namespace hal {

namespace {
// The value's buffer holds 520 bytes: 259 UTF-16 characters and the NUL.
constexpr std::size_t kMaxCharacters = 259;
}  // namespace

platform::HRESULT ReadDeviceKeyValue(std::string_view device_key_path, std::string_view name, std::string* out) {
  using namespace platform;
  if (device_key_path.empty()) return E_FAIL;
  RegistryKey key;
  if (RegistryKey::predefined(RootKey::LocalMachine).open(device_key_path, kKeyRead, key) != kErrorSuccess) return E_FAIL;
  std::string value;
  RegType type = 0;
  if (key.get_string(name, value, &type) != kErrorSuccess) return E_FAIL;
  std::optional<std::u16string> wide = utf8_to_utf16(value);
  if (!wide || wide->size() > kMaxCharacters) return E_FAIL;
  *out = std::move(value);
  return S_OK;
}

}  // namespace hal
