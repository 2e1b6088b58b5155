// Processor variants of the weighted colour-to-gray sum: gray =
// (R x wr + G x wg + B x wb) / 10000, truncated, kept to its low byte.
#pragma once

#include <cstdint>

namespace oemdriver::imageproc {

// Whether the variants give the exact result for these weights: each fits
// 16 bits and a full-scale sum stays below 2^23.
bool GrayWeightsFitKernels(std::uint32_t wr, std::uint32_t wg, std::uint32_t wb);

// Converts a leading run of `pixels` pixels with the best variant `simd_flags`
// allow, writing each gray value `copies` (1 or 2) times; returns the pixels
// done (the caller does the rest). Weights must fit the kernels.
std::uint32_t WeightedGrayKernel(const std::uint8_t* in, std::uint32_t pixels, std::uint32_t wr, std::uint32_t wg,
                                 std::uint32_t wb, int copies, std::uint8_t* out, std::uint32_t simd_flags);

}  // namespace oemdriver::imageproc
