// Field access of the full device record and device lock names.
#include "oemdriver/command/device_record.h"

#include <algorithm>
#include <cstring>

namespace oem {

std::uint16_t FullDeviceRecord::Get16(std::size_t at) const {
  // Low byte first whatever the host's byte order: A2 E7 in the record reads as 0xE7A2.
  return static_cast<std::uint16_t>(bytes_[at] | (bytes_[at + 1] << 8));
}

std::uint32_t FullDeviceRecord::Get32(std::size_t at) const {
  // Each byte is widened before its shift, since a top byte of 0x80 or more would not fit a signed
  // int after moving 24 bits.
  return std::uint32_t{bytes_[at]} | (std::uint32_t{bytes_[at + 1]} << 8) | (std::uint32_t{bytes_[at + 2]} << 16) |
         (std::uint32_t{bytes_[at + 3]} << 24);
}

void FullDeviceRecord::Put16(std::size_t at, std::uint16_t value) {
  bytes_[at] = static_cast<std::uint8_t>(value);
  bytes_[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void FullDeviceRecord::Put32(std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::string FullDeviceRecord::Text(std::size_t at, std::size_t width) const {
  const auto* begin = bytes_.data() + at;
  // Without a NUL the search ends at the field's width, so the text never runs into the next
  // field.
  return std::string(begin, std::find(begin, begin + width, std::uint8_t{0}));
}

void FullDeviceRecord::SetText(std::size_t at, std::size_t width, std::string_view text) {
  // Clearing the whole field removes the tail of a longer earlier text and supplies the
  // terminating NUL.
  std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at), width, 0);
  // Width must be at least 1, or the subtraction wraps; a 64-byte field takes 63 characters.
  std::memcpy(bytes_.data() + at, text.data(), std::min(text.size(), width - 1));
}

std::string GetLockName(std::string_view input) {
  std::string name = kLockNamePrefix;
  for (char c : input) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (kept) name += c;
  }
  return name;
}

std::string LockNameForHandle(std::int32_t handle) {
  std::string input = "\\";
  // Only handles that give a character at all; the others share the bare name.
  if (handle > 0 && handle < 128 - 64) input += static_cast<char>(64 + handle);
  // The backslash is always filtered out. Handle 1 appends A and 33 appends a, while 27 gives a
  // bracket, which is dropped and leaves the bare prefix.
  return GetLockName(input);
}

}  // namespace oem
