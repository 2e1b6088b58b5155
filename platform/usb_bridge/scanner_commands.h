// The scanner's 10-byte command set as it crosses the bridge: operation codes
// and the plain READ(10) qualifier, shared by the host side and the device.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scanner_commands {

inline constexpr std::size_t kCommandBlockSize = 10;

namespace opcode {
inline constexpr std::uint8_t kTestUnitReady = 0x00;
inline constexpr std::uint8_t kRequestSense = 0x03;
inline constexpr std::uint8_t kMediaCheck = 0x08;
inline constexpr std::uint8_t kInquiry = 0x12;
inline constexpr std::uint8_t kReserveUnit = 0x16;
inline constexpr std::uint8_t kReleaseUnit = 0x17;
inline constexpr std::uint8_t kScan = 0x1B;
inline constexpr std::uint8_t kSetWindow = 0x24;
inline constexpr std::uint8_t kRead10 = 0x28;
inline constexpr std::uint8_t kSend10 = 0x2A;
inline constexpr std::uint8_t kObjectPosition = 0x31;
}  // namespace opcode

// The qualifier of the plain READ(10) form.
inline constexpr std::uint16_t kPlainQualifier = 0x0A0D;

}  // namespace scanner_commands
