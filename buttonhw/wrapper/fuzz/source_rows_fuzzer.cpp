// A memory block as any source may describe it: its length, its rows' and
// the caller's row lengths, then the rows moved and their colours swapped
// inside a buffer exactly as large as the caller's.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "buttonhw/wrapper/rgb_swap.h"
#include "buttonhw/wrapper/source_rows.h"

namespace {

std::uint32_t Take(const std::uint8_t*& data, std::size_t& size) {
  std::uint32_t value = 0;
  std::size_t n = size < 4 ? size : 4;
  std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t buffer_size = Take(data, size) % 70000;
  const std::size_t written = Take(data, size) % (buffer_size + 1);  // the session clamps to the buffer
  const std::size_t source_row = Take(data, size) % 70000;
  const std::size_t row = Take(data, size) % 70000;
  const std::size_t pixel_bytes = Take(data, size) % 70000;
  const auto bits = static_cast<std::int32_t>(Take(data, size) % 97);
  std::vector<std::uint8_t> buffer(buffer_size);
  std::memcpy(buffer.data(), data, std::min(size, buffer_size));
  auto placed = PlaceSourceRows(buffer, written, source_row, row, pixel_bytes);
  if (placed) {
    if (*placed > buffer_size || *placed % row != 0) __builtin_trap();
    SwapRedBlue(buffer.data(), *placed / row, row, row, bits);
  }
  return 0;
}
