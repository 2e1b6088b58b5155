// Container decoding over arbitrary answers: the first two bytes pick the
// container kind, the rest is the block exactly as large as it is.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "buttonhw/session/twain_containers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::uint16_t con_type = static_cast<std::uint16_t>(data[0] % 8);  // mostly the real kinds
  if (data[1] & 0x80) con_type = static_cast<std::uint16_t>(data[0] | data[1] << 8);
  std::size_t length = size - 2;
  auto block = std::make_unique<std::byte[]>(length == 0 ? 1 : length);
  std::memcpy(block.get(), data + 2, length);
  std::span<const std::byte> bytes(block.get(), length);
  auto current = DecodeCurrentValue(con_type, bytes);
  auto list = DecodeValueList(con_type, bytes);
  if (list.ok() && list.value.values.size() > kMaxRangeValues + (length / 1)) __builtin_trap();
  DecodeBooleanValues(con_type, bytes);
  auto strings = DecodeStringValues(con_type, bytes);
  if (strings.ok()) {
    for (const auto& s : strings.value.strings) {
      if (s.size() > 256) __builtin_trap();
    }
  }
  DecodeStringValue(con_type, bytes);
  (void)current;
  return 0;
}
