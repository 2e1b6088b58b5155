// The 71-byte SET WINDOW descriptor (SCSI-2 window plus the model's vendor
// part, big-endian) and the 79 bytes SET WINDOW sends with its header.
#pragma once

#include <array>
#include <cstdint>

namespace oem {

inline constexpr std::size_t kWindowDescriptorSize = 71;
inline constexpr std::size_t kWindowHeaderSize = 8;
using WindowDescriptor = std::array<std::uint8_t, kWindowDescriptorSize>;
using SetWindowData = std::array<std::uint8_t, kWindowHeaderSize + kWindowDescriptorSize>;

// Header bytes 0-5 zero, 6-7 the descriptor length, then the descriptor.
SetWindowData MakeSetWindowData(const WindowDescriptor& descriptor);

}  // namespace oem
