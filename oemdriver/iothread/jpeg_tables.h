// The example quantization tables of the JPEG standard (ITU-T T.81 Annex K,
// tables K.1 and K.2), luminance then chrominance, 64 bytes each in row order.
#pragma once

#include <array>
#include <cstdint>

namespace oem {

std::array<std::uint8_t, 128> AnnexKTables();

}  // namespace oem
