// The power limits' process-wide store and the DisablePowerOff reading.
#include "lld/device/power_limits.h"

#include <charconv>
#include <mutex>
#include <optional>

#include "platform/registry/registry_key.h"
#include "platform/text/utf.h"

namespace lld {
namespace {

std::mutex g_LimitsMutex;
PowerTimeoutLimits g_Limits;  // guarded by g_LimitsMutex

// A string value's number, when the whole text (blanks around it aside) is one.
std::optional<long long> NumberOf(const std::vector<std::uint8_t>& data) {
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == u'\0') break;
    wide.push_back(unit);
  }
  std::optional<std::string> text = platform::utf16_to_utf8(wide);
  if (!text) return std::nullopt;
  std::size_t begin = text->find_first_not_of(' ');
  std::size_t end = text->find_last_not_of(' ');
  if (begin == std::string::npos) return std::nullopt;
  long long value = 0;
  const char* first = text->data() + begin;
  const char* last = text->data() + end + 1;
  auto [stop, error] = std::from_chars(first, last, value);
  if (error != std::errc() || stop != last) return std::nullopt;
  return value;
}

}  // namespace

PowerTimeoutLimits GetPowerLimits() {
  std::lock_guard<std::mutex> lock(g_LimitsMutex);
  return g_Limits;
}

void SetPowerLimits(const PowerTimeoutLimits& limits) {
  std::lock_guard<std::mutex> lock(g_LimitsMutex);
  g_Limits = limits;
}

bool IsPowerOffDisabled() {
  platform::RegistryKey key;
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
          .open("software\\kestrelon", platform::kKeyRead | platform::kKeyWow64_64Key, key) !=
      platform::kErrorSuccess) {
    return false;
  }
  platform::RegistryValue value;
  if (key.query_value("DisablePowerOff", value) != platform::kErrorSuccess) return false;
  // A string that holds a number means that number: "0" leaves power-off on.
  if (value.type == platform::kRegSz || value.type == platform::kRegExpandSz) {
    if (std::optional<long long> number = NumberOf(value.data)) return *number != 0;
  }
  // Anything else is read as its first four bytes, as a DWORD would be; a
  // value that does not fit in them reads as not set.
  if (value.data.size() > 4) return false;
  for (std::uint8_t byte : value.data) {
    if (byte != 0) return true;
  }
  return false;
}

}  // namespace lld
