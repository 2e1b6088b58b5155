// Builds selection strings from the registry serial or the device path.
#include "lld/oem/device_selection.h"

#include <cstdio>

#include "common/util/text.h"

namespace lld {
namespace {

// Usable means 1 to maxChars bytes with no control characters. Bytes of 0x80 and above pass, so
// the unsigned char matters: as a signed char they would be negative and count as below 0x20.
bool IsUsableText(std::string_view text, std::size_t maxChars) {
  if (text.empty() || text.size() > maxChars) return false;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

std::string UpperAscii(std::string_view text) {
  std::string out;
  common::ToUpperString(out, std::string(text));
  return out;
}

// The search is case-sensitive. "usb#vid_1234&pid_5678#AB12_0#x" gives "AB12". With no second '#'
// the rest runs to the end of the path, and the result can be an empty string.
std::optional<std::string> SelectionUnitPart(std::string_view devicePath) {
  std::size_t pid = devicePath.find("pid_");
  if (pid == std::string_view::npos) return std::nullopt;
  std::size_t hash = devicePath.find('#', pid);
  if (hash == std::string_view::npos) return std::nullopt;
  std::string_view rest = devicePath.substr(hash + 1);
  rest = rest.substr(0, rest.find('#'));
  std::size_t underscore = rest.find('_');
  if (underscore != std::string_view::npos) rest = rest.substr(0, underscore);
  return std::string(rest);
}

std::optional<std::string> UsbSelectionString(std::uint32_t vendorId, std::uint32_t productId,
                                              std::string_view serial) {
  if (!IsUsableText(serial, kMaxSerialChars)) return std::nullopt;
  // The longest id text is 21 characters (two eight-digit ids), so 32 bytes hold it with its
  // terminator. The width of 3 is only a minimum, and a four-digit id such as 0x1234 is printed
  // whole.
  char ids[32];
  std::snprintf(ids, sizeof ids, "0x%3x:0x%3x", vendorId, productId);
  std::string selection = "usb:" + std::string(ids) + ":" + std::string(serial);
  if (selection.size() > kMaxSelectionChars) return std::nullopt;
  return selection;
}

std::optional<std::string> NetworkSelectionString(std::string_view address) {
  constexpr std::string_view kPrefix = "tcpip:";
  constexpr std::string_view kSuffix = ":5547:KESTRELO";
  // The fixed parts take 6 and 14 characters, which leaves 235 for the address within the limit of
  // 255.
  if (!IsUsableText(address, kMaxSelectionChars - kPrefix.size() - kSuffix.size())) return std::nullopt;
  return std::string(kPrefix) + std::string(address) + std::string(kSuffix);
}

std::optional<std::string> StripSelectionString(std::string selection) {
  // The whole selection is trimmed, not just the serial: "usb:0x123:0x456:A100" becomes
  // "usb:0x123:0x456:A1". Trimming ends at the first other ASCII character, so a zero inside the
  // serial stays.
  while (!selection.empty()) {
    unsigned char last = static_cast<unsigned char>(selection.back());
    if (last != '0' && last < 0x80) break;
    selection.pop_back();
  }
  if (selection.empty()) return std::nullopt;
  return selection;
}

std::array<SelectionStage, 4> SelectionStages(std::string_view registrySerial, std::string_view unitPart) {
  std::string upper = UpperAscii(registrySerial.empty() ? unitPart : registrySerial);
  std::string stored(registrySerial.empty() ? unitPart : registrySerial);
  return {{{upper, true}, {stored, true}, {upper, false}, {stored, false}}};
}

}  // namespace lld
