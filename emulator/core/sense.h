// Sense data of the emulated scanner: the conditions it reports and the
// REQUEST SENSE reply built from them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace emulator {

// One pending condition: sense key, ASC/ASCQ as one 16-bit value, byte 3.
struct Sense {
  constexpr Sense() = default;
  constexpr Sense(std::uint8_t k, std::uint16_t a, std::uint8_t info = 0) : key(k), asc_ascq(a), information(info) {}

  std::uint8_t key = 0;
  std::uint16_t asc_ascq = 0;
  std::uint8_t information = 0;
  // End of page: the valid bytes of the block, sent in bytes 3-6 with the
  // valid bit and EOM set.
  std::optional<std::uint32_t> end_of_page_size;
  // A deferred error (response code 71h): what a confused device sends.
  bool deferred = false;

  bool operator==(const Sense&) const = default;
};

namespace sense_key {
inline constexpr std::uint8_t kNoSense = 0x00;
inline constexpr std::uint8_t kNotReady = 0x02;
inline constexpr std::uint8_t kMediumError = 0x03;
inline constexpr std::uint8_t kHardwareError = 0x04;
inline constexpr std::uint8_t kIllegalRequest = 0x05;
}  // namespace sense_key

namespace asc {
inline constexpr std::uint16_t kParameterListLength = 0x1A00;
inline constexpr std::uint16_t kInvalidOpcode = 0x2000;
inline constexpr std::uint16_t kInvalidField = 0x2600;
inline constexpr std::uint16_t kSequenceError = 0x2C00;
inline constexpr std::uint16_t kInvalidWindow = 0x2C02;
inline constexpr std::uint16_t kNvmWriteFailed = 0x4403;
inline constexpr std::uint16_t kCoverOpen = 0x8002;
inline constexpr std::uint16_t kPaperJam = 0x8001;
inline constexpr std::uint16_t kNoPaper = 0x8003;
inline constexpr std::uint16_t kUnitAttention = 0x2900;
inline constexpr std::uint16_t kLampWarming = 0x0000;
}  // namespace asc

inline constexpr Sense kIllegalOpcode{sense_key::kIllegalRequest, asc::kInvalidOpcode, 0};
inline constexpr Sense kInvalidField{sense_key::kIllegalRequest, asc::kInvalidField, 0};
inline constexpr Sense kLengthMismatch{sense_key::kIllegalRequest, asc::kParameterListLength, 0};
inline constexpr Sense kInvalidWindow{sense_key::kIllegalRequest, asc::kInvalidWindow, 0};
inline constexpr Sense kSequenceError{sense_key::kIllegalRequest, asc::kSequenceError, 0};
inline constexpr Sense kCoverOpen{sense_key::kNotReady, asc::kCoverOpen, 0};
inline constexpr Sense kPaperJam{sense_key::kMediumError, asc::kPaperJam, 0};
inline constexpr Sense kNoPaper{sense_key::kNotReady, asc::kNoPaper, 0};
inline constexpr Sense kBusy{sense_key::kNotReady, 0x9000, 0};
inline constexpr Sense kLampWarming{sense_key::kNotReady, asc::kLampWarming, 0};

// The REQUEST SENSE reply for `allocation` bytes (at most 32). With nothing
// pending every byte is 0: a reply of 70h with key 0 would read as an error.
std::vector<std::uint8_t> build_sense_reply(const Sense* pending, std::uint32_t allocation);

}  // namespace emulator
