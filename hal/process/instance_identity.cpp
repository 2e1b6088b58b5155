// The file-name rule of the HAL's instance identity.
#include "hal/process/instance_identity.h"

#include <algorithm>

namespace hal {

namespace {

// Empty text passes too, so a caller has to check the length itself, as the size test before the
// call below does.
bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<HalIdentity> identity_from_path(std::string_view full_path) {
  std::size_t slash = full_path.find_last_of("\\/");
  std::string_view file_name = slash == std::string_view::npos ? full_path : full_path.substr(slash + 1);
  if (file_name.empty()) return std::nullopt;

  HalIdentity identity;
  std::size_t dot = file_name.rfind('.');
  identity.hal_name = std::string(dot == std::string_view::npos ? file_name : file_name.substr(0, dot));

  // In "DUNE9XHK_0003_0.exe" the last underscore is at 13 and the one before it at 8, so `between`
  // is "0003". A last underscore at 0 is refused first, because last - 1 would wrap around.
  std::size_t last = file_name.rfind('_');
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  std::size_t previous = file_name.rfind('_', last - 1);
  if (previous == std::string_view::npos) return std::nullopt;
  std::string_view between = file_name.substr(previous + 1, last - previous - 1);
  // Only the first four characters count: "00031" gives "0003". "03" or "ab12" leaves the three
  // key fields empty, yet the identity is still returned.
  if (between.size() >= 4 && all_digits(between.substr(0, 4))) {
    identity.class_key_index = std::string(between.substr(0, 4));
    identity.device_key_path = std::string(kImagingClassKey) + identity.class_key_index;
    identity.module = std::string(full_path);
  }

  if (last + 1 >= file_name.size()) return std::nullopt;
  char digit = file_name[last + 1];
  // This bound keeps the table index below within 0 to 9.
  if (digit < '0' || digit > '9') return std::nullopt;
  identity.instance = digit - '0';
  identity.row = HalInstanceTable[static_cast<std::size_t>(identity.instance)];
  return identity;
}

}  // namespace hal
