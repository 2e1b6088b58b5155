// The metadata record as the HAL process leaves it, on arbitrary bytes: a
// record is taken only when it lies wholly inside the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "modules/inproc_hal/meta_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> buffer(data, size);
  if (auto record = inproc_hal::ReadMetaRecord(buffer)) {
    if (!record->data.empty() &&
        (record->data.data() < data || record->data.data() + record->data.size() > data + size))
      std::abort();
    if ((record->xml.size() + 1) * 2 + inproc_hal::kMetaHeaderSize > size) std::abort();
  }
  return 0;
}
