// The two ability records that describe the scanner to callers, built from
// its 165-byte INQUIRY data, the extended inquiry bits, the model's features,
// the NVM record's formal name and the command object's interface texts.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace oem {

inline constexpr std::size_t kScannerAbilitySize = 44;
inline constexpr std::size_t kScannerAbilityExSize = 142;
using ScannerAbility = std::array<std::uint8_t, kScannerAbilitySize>;
using ScannerAbilityEx = std::array<std::uint8_t, kScannerAbilityExSize>;

struct AbilityInputs {
  std::array<std::uint8_t, 165> inquiry{};
  std::array<std::uint8_t, 8> extended{};
  // The current model's feature test.
  std::function<bool(std::uint32_t)> feature = [](std::uint32_t) { return false; };
  // FormalName of the NVM record: up to its NUL, at most 16 characters.
  std::string formal_name;
  std::string interface_text1;
  std::string interface_text2;
  std::uint8_t ultrasonic_count = 0;
};

ScannerAbility InquiryToAbility(const AbilityInputs& in);
ScannerAbilityEx InquiryToAbilityEx(const AbilityInputs& in);

}  // namespace oem
