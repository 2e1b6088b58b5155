// The layout of raster blocks inside a VBuffer's mapping, shared by every
// process that opens the mapping by name:
//
//   0    header (64 bytes): magic, version, geometry, a check value
//   64   state (64 bytes): the payload's boundary level
//   128  one record (128 bytes) per block: filled bytes, which of the
//        payload's results belong to it, the descriptor values
//   data_offset (4096-aligned): the blocks, block_size bytes each
//
// All numbers little-endian, read and written with memcpy. The header is
// written once by the creator; an attaching process checks it before it
// touches anything else, and keeps its own copy of the geometry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "framework/memmgr/descriptor_record.h"
#include "platform/com/hresult.h"

namespace memmgr {

using platform::HRESULT;

struct RasterGeometry {
  std::uint64_t block_size = 0;
  std::uint32_t block_count = 0;
  std::uint64_t records_offset = 0;
  std::uint64_t data_offset = 0;
  std::uint64_t layout_bytes = 0;  // the mapping holds at least this many

  std::uint64_t record_offset(std::uint32_t block) const { return records_offset + std::uint64_t{block} * kRecordBytes; }
  std::uint64_t block_offset(std::uint32_t block) const { return data_offset + std::uint64_t{block} * block_size; }

  static constexpr std::size_t kHeaderBytes = 64;
  static constexpr std::size_t kStateBytes = 64;
  static constexpr std::size_t kRecordBytes = 128;
  static constexpr std::uint64_t kDataAlignment = 4096;
};

// The largest layout made or accepted (64 GiB).
inline constexpr std::uint64_t kMaxLayoutBytes = 1ull << 36;

// The geometry for `block_count` blocks of `block_size` bytes; nullopt for
// zero or for more than kMaxLayoutBytes.
std::optional<RasterGeometry> plan_layout(std::uint64_t block_size, std::uint32_t block_count);

// Writes the header for `geometry` into the first kHeaderBytes of `bytes`.
void write_layout_header(std::span<std::byte> bytes, const RasterGeometry& geometry);

// Reads and checks a header. `header` is the first bytes of the mapping (at
// most kHeaderBytes are read), `mapping_size` the mapping's size.
// 0x8007000B (ERROR_BAD_FORMAT): no raster-block header or another version;
// 0x8007000D (ERROR_INVALID_DATA): damaged, inconsistent, or more blocks
// than the mapping holds.
HRESULT read_layout_header(std::span<const std::byte> header, std::uint64_t mapping_size, RasterGeometry& geometry);

// The per-block record.
struct BlockRecord {
  std::uint64_t filled = 0;
  std::uint32_t first_result = 0;  // index of the block's first result in the payload's document
  std::uint32_t result_count = 0;
  std::uint32_t flags = 0;
  DescriptorValues descriptor;
};

BlockRecord read_block_record(const std::byte* record);
void write_block_record(std::byte* record, const BlockRecord& value);

// The state block: the payload's boundary level.
std::int32_t read_payload_level(const std::byte* state);
void write_payload_level(std::byte* state, std::int32_t level);

}  // namespace memmgr
