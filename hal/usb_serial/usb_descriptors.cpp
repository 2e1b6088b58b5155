// Checking and reading USB descriptors.
#include "hal/usb_serial/usb_descriptors.h"

#include "platform/text/utf.h"

namespace hal {

namespace {
// Checks raw descriptor bytes and then reads fields at fixed offsets. The string readers start
// with IsStringDescriptor, the device parser has its own test, and input that fails gives nullopt.
constexpr std::size_t kDeviceDescriptorLength = 18;
constexpr std::uint8_t kDeviceDescriptorType = 1;

// Reads low byte first: 0xA2, 0xE7 gives 0xE7A2. It checks no bounds, so the caller must know that
// at + 1 is inside the span.
std::uint16_t Word(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}
}  // namespace

std::optional<DeviceDescriptorIds> ParseDeviceDescriptor(std::span<const std::uint8_t> bytes) {
  // The size is tested first, so the header bytes are read only when they exist.
  if (bytes.size() < kDeviceDescriptorLength || bytes[0] < kDeviceDescriptorLength ||
      bytes[1] != kDeviceDescriptorType) {
    return std::nullopt;
  }
  return DeviceDescriptorIds{Word(bytes, 8), Word(bytes, 10), bytes[16]};
}

bool IsStringDescriptor(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 2 && bytes[1] == kStringDescriptorType && bytes[0] == bytes.size() && bytes[0] % 2 == 0;
}

std::optional<std::uint16_t> FirstLanguageId(std::span<const std::uint8_t> bytes) {
  // Four bytes are the header and one language id.
  if (!IsStringDescriptor(bytes) || bytes[0] < 4) return std::nullopt;
  return Word(bytes, 2);
}

std::optional<std::string> StringDescriptorText(std::span<const std::uint8_t> bytes) {
  if (!IsStringDescriptor(bytes)) return std::nullopt;
  std::u16string units;
  for (std::size_t at = 2; at + 1 < bytes.size(); at += 2) {
    const char16_t unit = Word(bytes, at);
    if (unit == 0) break;
    units.push_back(unit);
  }
  return platform::utf16_to_utf8(units);
}

}  // namespace hal
