// Block headers as another process might leave them: whatever is read is
// refused or describes a layout that fits the mapping.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "framework/memmgr/raster_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint64_t mapping_size;
  std::memcpy(&mapping_size, data, 8);
  std::span<const std::byte> header(reinterpret_cast<const std::byte*>(data + 8), size - 8);
  memmgr::RasterGeometry geometry;
  if (memmgr::read_layout_header(header, mapping_size, geometry) == platform::S_OK) {
    if (geometry.layout_bytes > mapping_size || geometry.block_count == 0 ||
        geometry.block_offset(geometry.block_count - 1) + geometry.block_size != geometry.layout_bytes ||
        geometry.record_offset(geometry.block_count) > geometry.data_offset) {
      std::abort();
    }
  }
  return 0;
}
