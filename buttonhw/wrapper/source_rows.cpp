// Moving a block's rows to the caller's row length.
#include "buttonhw/wrapper/source_rows.h"

#include <cstring>

// Changes the row length of a block inside its own buffer, after checking that the block is whole
// rows and the result fits. Shrinking works from the first row and growing from the last.
std::optional<std::size_t> PlaceSourceRows(std::span<std::uint8_t> buffer, std::size_t written,
                                           std::size_t source_row, std::size_t row, std::size_t pixel_bytes) {
  if (row == 0 || source_row == 0 || written > buffer.size()) return std::nullopt;
  if (written % source_row != 0 || source_row < pixel_bytes || pixel_bytes > row) return std::nullopt;
  const std::size_t rows = written / source_row;
  // Dividing avoids the overflow that rows * row could have.
  if (rows > buffer.size() / row) return std::nullopt;
  std::uint8_t* data = buffer.data();
  if (source_row > row) {
    // Forwards, each target lies before the rows still to be moved.
    for (std::size_t r = 0; r < rows; ++r) std::memmove(data + r * row, data + r * source_row, row);
  } else if (source_row < row) {
    // Backwards, so no row is overwritten before it has moved.
    for (std::size_t r = rows; r-- > 0;) {
      std::memmove(data + r * row, data + r * source_row, source_row);
      std::memset(data + r * row + source_row, 0, row - source_row);
    }
  }
  return rows * row;
}
