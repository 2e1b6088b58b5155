// Built-in threshold matrices of the halftone stage.
#pragma once

#include <array>
#include <cstdint>

namespace oemdriver::imageproc {

using HalftoneMatrix = std::array<std::uint8_t, 64>;  // row by row

inline constexpr std::size_t kBuiltInHalftoneMatrixCount = 16;
extern const HalftoneMatrix kBuiltInHalftoneMatrices[kBuiltInHalftoneMatrixCount];

}  // namespace oemdriver::imageproc
