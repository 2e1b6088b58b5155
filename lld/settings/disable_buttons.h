// The machine's choice of which document source a two-source scanner drops.
#pragma once

#include <cstdint>
#include <string>

namespace lld {

// HKLM\Software\Kestrelon\<model code> (32-bit view), value DisableButtons:
// its first four bytes (little-endian, whatever the type), masked with
// 0xC000; 0 when the key or value is missing.
std::uint32_t GetDisableButtonsFlags(const std::string& modelCode);

}  // namespace lld
