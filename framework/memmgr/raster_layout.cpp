// Raster-block header: planning, writing and checking.
#include "framework/memmgr/raster_layout.h"

#include <cstring>

namespace memmgr {

namespace {

// Plans, writes and checks the header and per-block records that processes share through one
// mapping. plan_layout is the one source of offsets: a creator writes its result with
// write_layout_header, and read_layout_header recomputes it from the stored block size and count
// and demands an exact match. The record and state functions take a pointer already placed at the
// right spot, and neither check bounds nor lock.
constexpr char kMagic[8] = {'D', '9', 'X', 'R', 'B', 'L', 'K', 'S'};
constexpr std::uint32_t kVersion = 1;

// Header field offsets.
constexpr std::size_t kMagicAt = 0;
constexpr std::size_t kVersionAt = 8;
constexpr std::size_t kHeaderBytesAt = 12;
constexpr std::size_t kBlockSizeAt = 16;
constexpr std::size_t kBlockCountAt = 24;
constexpr std::size_t kRecordBytesAt = 28;
constexpr std::size_t kRecordsOffsetAt = 32;
constexpr std::size_t kDataOffsetAt = 40;
constexpr std::size_t kLayoutBytesAt = 48;
// Has to stay the last header field: check_value hashes just the bytes before this offset, and 56
// + 8 fills the 64-byte header exactly.
constexpr std::size_t kCheckAt = 56;

// Record field offsets.
constexpr std::size_t kFilledAt = 0;
constexpr std::size_t kFirstResultAt = 8;
constexpr std::size_t kResultCountAt = 12;
constexpr std::size_t kFlagsAt = 16;
constexpr std::size_t kValuesAt = 20;
// Values start at 20 in a 128-byte record, which leaves 108 bytes, room for at most 27 fields.
static_assert(kValuesAt + kFieldCount * sizeof(std::int32_t) <= RasterGeometry::kRecordBytes);

template <class T>
void put(std::byte* at, std::size_t offset, T value) {
  // Copying bytes needs no alignment at the target. Callers name T explicitly because it fixes the
  // stored width: kHeaderBytes is a size_t but takes 4 bytes in the header.
  std::memcpy(at + offset, &value, sizeof value);
}
template <class T>
T take(const std::byte* at, std::size_t offset) {
  T value;
  std::memcpy(&value, at + offset, sizeof value);
  return value;
}

// FNV-1a over the header before the check value: a damaged field shows.
std::uint64_t check_value(const std::byte* header) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < kCheckAt; ++i) {
    hash ^= static_cast<std::uint8_t>(header[i]);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

}  // namespace

// Example: 65536-byte blocks, 5 of them: the records run from 128 to 768, the data starts at 4096,
// and the layout is 4096 + 327680 = 331776 bytes.
std::optional<RasterGeometry> plan_layout(std::uint64_t block_size, std::uint32_t block_count) {
  if (block_size == 0 || block_count == 0) return std::nullopt;
  RasterGeometry g;
  g.block_size = block_size;
  g.block_count = block_count;
  g.records_offset = RasterGeometry::kHeaderBytes + RasterGeometry::kStateBytes;
  const std::uint64_t records_end = g.records_offset + std::uint64_t{block_count} * RasterGeometry::kRecordBytes;
  // Rounds up, leaving exact multiples alone: 31 blocks end their records at 4096 and the data
  // starts there; 32 end at 4224 and the data starts at 8192.
  g.data_offset = (records_end + RasterGeometry::kDataAlignment - 1) / RasterGeometry::kDataAlignment *
                  RasterGeometry::kDataAlignment;
  // Dividing the room left, instead of multiplying size by count, cannot overflow. The data_offset
  // test has to come first, or the subtraction could wrap.
  if (g.data_offset > kMaxLayoutBytes || block_size > (kMaxLayoutBytes - g.data_offset) / block_count) {
    return std::nullopt;
  }
  g.layout_bytes = g.data_offset + block_size * block_count;
  return g;
}

void write_layout_header(std::span<std::byte> bytes, const RasterGeometry& g) {
  std::byte* at = bytes.data();
  std::memset(at, 0, RasterGeometry::kHeaderBytes);
  std::memcpy(at + kMagicAt, kMagic, sizeof kMagic);
  put<std::uint32_t>(at, kVersionAt, kVersion);
  put<std::uint32_t>(at, kHeaderBytesAt, RasterGeometry::kHeaderBytes);
  put<std::uint64_t>(at, kBlockSizeAt, g.block_size);
  put<std::uint32_t>(at, kBlockCountAt, g.block_count);
  put<std::uint32_t>(at, kRecordBytesAt, RasterGeometry::kRecordBytes);
  put<std::uint64_t>(at, kRecordsOffsetAt, g.records_offset);
  put<std::uint64_t>(at, kDataOffsetAt, g.data_offset);
  put<std::uint64_t>(at, kLayoutBytesAt, g.layout_bytes);
  // Written last, since the hash covers every field above.
  put<std::uint64_t>(at, kCheckAt, check_value(at));
}

// `geometry` is assigned only on success; on a refusal the caller's value is unchanged.
HRESULT read_layout_header(std::span<const std::byte> header, std::uint64_t mapping_size, RasterGeometry& geometry) {
  constexpr HRESULT kForeign = platform::HRESULT_FROM_WIN32(platform::kErrorBadFormat);
  constexpr HRESULT kDamaged = platform::HRESULT_FROM_WIN32(platform::kErrorInvalidData);
  if (header.size() < RasterGeometry::kHeaderBytes || mapping_size < RasterGeometry::kHeaderBytes) return kForeign;
  const std::byte* at = header.data();
  // Tested before the check value, so that another version is reported as foreign and not as
  // damaged.
  if (std::memcmp(at + kMagicAt, kMagic, sizeof kMagic) != 0 || take<std::uint32_t>(at, kVersionAt) != kVersion) {
    return kForeign;
  }
  if (take<std::uint64_t>(at, kCheckAt) != check_value(at)) return kDamaged;
  if (take<std::uint32_t>(at, kHeaderBytesAt) != RasterGeometry::kHeaderBytes ||
      take<std::uint32_t>(at, kRecordBytesAt) != RasterGeometry::kRecordBytes) {
    return kDamaged;
  }
  // Every offset must be the one this geometry gives: nothing else is trusted.
  std::optional<RasterGeometry> planned =
      plan_layout(take<std::uint64_t>(at, kBlockSizeAt), take<std::uint32_t>(at, kBlockCountAt));
  if (!planned || planned->records_offset != take<std::uint64_t>(at, kRecordsOffsetAt) ||
      planned->data_offset != take<std::uint64_t>(at, kDataOffsetAt) ||
      planned->layout_bytes != take<std::uint64_t>(at, kLayoutBytesAt)) {
    return kDamaged;
  }
  // A mapping larger than the layout is accepted; only one too small for the blocks is refused.
  if (planned->layout_bytes > mapping_size) return kDamaged;
  geometry = *planned;
  return platform::S_OK;
}

BlockRecord read_block_record(const std::byte* record) {
  BlockRecord value;
  value.filled = take<std::uint64_t>(record, kFilledAt);
  value.first_result = take<std::uint32_t>(record, kFirstResultAt);
  value.result_count = take<std::uint32_t>(record, kResultCountAt);
  value.flags = take<std::uint32_t>(record, kFlagsAt);
  std::memcpy(value.descriptor.values.data(), record + kValuesAt, kFieldCount * sizeof(std::int32_t));
  return value;
}

// Overwrites every field, so to change one, pass a record just read with read_block_record. Bytes
// after the descriptor values are left as they were.
void write_block_record(std::byte* record, const BlockRecord& value) {
  put<std::uint64_t>(record, kFilledAt, value.filled);
  put<std::uint32_t>(record, kFirstResultAt, value.first_result);
  put<std::uint32_t>(record, kResultCountAt, value.result_count);
  put<std::uint32_t>(record, kFlagsAt, value.flags);
  std::memcpy(record + kValuesAt, value.descriptor.values.data(), kFieldCount * sizeof(std::int32_t));
}

std::int32_t read_payload_level(const std::byte* state) { return take<std::int32_t>(state, 0); }
void write_payload_level(std::byte* state, std::int32_t level) { put<std::int32_t>(state, 0, level); }

}  // namespace memmgr
