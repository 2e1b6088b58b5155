// The metadata record a HAL Read leaves in the module's meta buffer: a
// header of five little-endian 64-bit fields (header size 40, XML bytes,
// data offset, data bytes, kind), the Operation XML as UTF-16 with its NUL,
// and the attached data. The HAL process writes it, so nothing in it is
// trusted: a record is taken only when every offset and count lies inside
// the buffer and the XML ends in its NUL.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace inproc_hal {

inline constexpr std::uint64_t kMetaHeaderSize = 40;

struct MetaRecord {
  std::u16string xml;                  // without its NUL
  std::span<const std::uint8_t> data;  // inside the checked buffer
  std::uint64_t kind = 0;
};

// The record in `buffer`, or nullopt when the header is blank or damaged.
std::optional<MetaRecord> ReadMetaRecord(std::span<const std::uint8_t> buffer);

// Blanks the header, so a Read that writes nothing leaves nothing to take.
void ClearMetaHeader(std::span<std::uint8_t> buffer);

}  // namespace inproc_hal
