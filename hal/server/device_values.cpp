// The device values of the HAL process.
#include "hal/server/device_values.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/registry/registry_key.h"
#include "platform/text/utf.h"

namespace hal {

namespace {

using namespace platform;

// The value's buffer holds 520 bytes: 259 UTF-16 characters and the NUL.
constexpr std::size_t kValueBufferBytes = 520;

// One row for each value SetCLSID writes after HAL_CLSID. A DWORD row is written as 0 whatever its
// text, so a DWORD with another value would need a new field.
struct DeviceValue {
  const char* name;
  RegType type;
  const char* text;  // unused for the DWORD
};

// The HAL_CLSID comes first; the rest are fixed.
constexpr DeviceValue kFixedValues[] = {
    {"INPROC_CLSID", kRegSz, "{75C90264-6FAB-4C68-91AF-27A8CCBC8D27}"},
    {"CONFIG_UI", kRegSz, "DUNE9XQK.dll"},
    {"WIA_DRIVER", kRegSz, "DUNE9XWIAT.DLL"},
    {"WIA_UI", kRegSz, "DUNE9XWUI.DLL"},
    {"FIRMWARE_UPDATER", kRegSz, "MRVFWUpd.exe"},
    {"COLOR_QA", kRegSz, "ColorQA.xml"},
    {"STI_ESC", kRegDword, nullptr},
    {"IMAGE_PROCESSING", kRegSz, "OEM1"},
};

Win32Error open_device_key(std::string_view device_key_path, RegSam access, RegistryKey& key) {
  // An empty path would name HKEY_LOCAL_MACHINE itself, so a scanner without a device key is
  // turned away here.
  if (device_key_path.empty()) return kErrorFileNotFound;
  return RegistryKey::predefined(RootKey::LocalMachine).open(device_key_path, access, key);
}

}  // namespace

HRESULT ReadDeviceKeyValue(std::string_view device_key_path, std::string_view name, std::string* out) {
  RegistryKey key;
  if (open_device_key(device_key_path, kKeyRead, key) != kErrorSuccess) return E_FAIL;
  std::array<std::uint8_t, kValueBufferBytes> buffer{};
  std::uint32_t size = buffer.size();
  RegType type = kRegNone;
  if (key.query_value(name, &type, buffer, size) != kErrorSuccess) return E_FAIL;
  // An expandable string is accepted too, but its %variables% are returned as stored.
  if (type != kRegSz && type != kRegExpandSz) return E_FAIL;
  std::u16string wide;
  // A value of zero bytes skips the terminator test and is returned as an empty string with S_OK.
  if (size != 0) {
    // The size tests come first so that size - 2 can't wrap. "AB" is stored as 41 00 42 00 00 00:
    // size is 6 and the last two bytes are the NUL.
    if (size % 2 != 0 || size < 2 || buffer[size - 1] != 0 || buffer[size - 2] != 0) return E_FAIL;
    // Stops before the terminator: with size 6, i takes 0 and 2 only.
    for (std::uint32_t i = 0; i + 2 < size; i += 2) {
      char16_t c = static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8));
      if (c == 0) break;  // the string ends at its first NUL
      wide.push_back(c);
    }
  }
  // Text that is not valid UTF-16 fails here, before *out is touched.
  std::optional<std::string> text = utf16_to_utf8(wide);
  if (!text) return E_FAIL;
  *out = std::move(*text);
  return S_OK;
}

HRESULT WriteDeviceKeyValue(std::string_view device_key_path, std::string_view name, std::string_view value) {
  RegistryKey key;
  if (open_device_key(device_key_path, kKeyWrite, key) != kErrorSuccess) return E_FAIL;
  return key.set_string(name, value, kRegSz) == kErrorSuccess ? S_OK : E_FAIL;
}

HRESULT SetCLSID(std::string_view device_key_path, const CLSID& hal_clsid) {
  RegistryKey key;
  if (open_device_key(device_key_path, kKeyRead | kKeyCreateSubKey | kKeySetValue, key) != kErrorSuccess) return E_FAIL;
  Win32Error first = key.set_string("HAL_CLSID", to_string(hal_clsid));
  for (const DeviceValue& value : kFixedValues) {
    Win32Error error = value.type == kRegDword ? key.set_dword(value.name, 0) : key.set_string(value.name, value.text);
    // Keeps the earliest error while the loop goes on, so one failed write doesn't hold back the
    // values after it.
    if (first == kErrorSuccess) first = error;
  }
  return first == kErrorSuccess ? S_OK : HRESULT_FROM_WIN32(first);
}

}  // namespace hal
