// The metadata mapping that a Read fills: a 40-byte header of five
// little-endian 64-bit fields, the Operation XML as UTF-16 with its NUL, then
// the attached data.
//
//   0  header size (40)      8  XML bytes, (characters + 1) x 2
//   16 data offset           24 data bytes          32 the constant 2
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "framework/memmgr/memmgr_interfaces.h"

namespace hal {

inline constexpr std::uint64_t kMetadataHeaderSize = 40;
inline constexpr std::uint64_t kMetadataVersion = 2;

// The bytes a metadata record of this XML and data takes.
std::uint64_t MetadataSize(std::u16string_view xml, std::size_t data_bytes);

// Writes the record at the start of `buffer`. A buffer too small for it is
// left untouched: 0x8007007A (ERROR_INSUFFICIENT_BUFFER).
memmgr::HRESULT WriteMetadata(memmgr::IVBuffer* buffer, std::u16string_view xml, std::span<const std::uint8_t> data);

}  // namespace hal
