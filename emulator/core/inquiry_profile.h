// The INQUIRY reply of an emulated DUNE9X: 165 bytes, the profile the OEM
// library converts into its ability records.
#pragma once

#include <array>
#include <cstdint>

namespace emulator {

inline constexpr std::size_t kInquirySize = 165;
using InquiryRecord = std::array<std::uint8_t, kInquirySize>;

// The one canonical DUNE9X profile (its bytes live in inquiry_dune9x.cpp).
const InquiryRecord& dune9x_inquiry();

}  // namespace emulator
