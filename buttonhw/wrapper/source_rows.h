// A memory block's rows as the source laid them out, moved to the rows the
// caller was promised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// `written` bytes at the start of `buffer` hold rows of `source_row` bytes;
// afterwards they are rows of `row` bytes (cut, or padded with zeros). The
// bytes of the moved rows, or nullopt (buffer untouched) when the block is
// not whole rows, a row is shorter than the `pixel_bytes` it must carry, or
// the moved rows would not fit the buffer.
std::optional<std::size_t> PlaceSourceRows(std::span<std::uint8_t> buffer, std::size_t written,
                                           std::size_t source_row, std::size_t row, std::size_t pixel_bytes);
