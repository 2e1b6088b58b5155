// The USB descriptors the serial-number reader takes from a device: the
// device descriptor's ids and serial index, and string descriptors (the
// language list and the serial string). A device writes them, so every
// length and type is checked before a byte of them is used.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace hal {

inline constexpr std::uint8_t kStringDescriptorType = 3;
// What a string descriptor request asks for.
inline constexpr std::uint16_t kStringDescriptorLength = 255;

struct DeviceDescriptorIds {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint8_t serial_index = 0;  // iSerialNumber; 0: the device has no serial string
};

// A device descriptor of at least 18 bytes with bLength >= 18 and type 1.
std::optional<DeviceDescriptorIds> ParseDeviceDescriptor(std::span<const std::uint8_t> bytes);

// A string descriptor as it came back: of type 3, bLength the size received
// and even.
bool IsStringDescriptor(std::span<const std::uint8_t> bytes);

// The first language id of string descriptor 0 (which must hold one).
std::optional<std::uint16_t> FirstLanguageId(std::span<const std::uint8_t> bytes);

// A string descriptor's text in UTF-8, up to its first NUL; nullopt when the
// descriptor or its UTF-16 is malformed.
std::optional<std::string> StringDescriptorText(std::span<const std::uint8_t> bytes);

}  // namespace hal
