// Fuzzes what the device answers the command layer with: REQUEST SENSE
// replies and image-data information records. The evaluation must give a
// code without reading past the reply, keep jam codes inside the jam range,
// and compute block sizes without overflow.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "oemdriver/command/sense.h"
#include "oemdriver/transport/image_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  oem::SenseData sense{};
  std::memcpy(sense.data(), data, std::min(size, sense.size()));
  const oem::SenseEvaluation result = oem::EvaluateSense(sense);
  const bool fixed_format = (sense[0] & 0x7F) == 0x70 || (sense[0] & 0x7F) == 0x7F;
  if (fixed_format && result.asc_ascq == oem::kAscPaperJam &&
      result.code != oem::kErrorPaperJam && (result.code <= 3300 || result.code >= 3400)) {
    std::abort();
  }
  if (result.code == oem::kErrorNone && (result.eop_size | result.value_a | result.value_b | result.value_c) != 0) {
    std::abort();
  }

  if (size >= sense.size() + NVUSB_INFO_SIZE) {
    oem::ImageInfoBytes bytes{};
    std::memcpy(bytes.data(), data + sense.size(), bytes.size());
    const oem::ImageDataInformation info = oem::ParseImageDataInformation(bytes);
    if (info.ByteCount() / (info.Count1 == 0 ? 1 : info.Count1) != (info.Count1 == 0 ? 0 : info.Count2)) std::abort();
  }
  return 0;
}
