// The 10-byte command blocks of the scanner protocol: opcodes and the
// big-endian fields the command layer fills in.
#pragma once

#include <array>
#include <cstdint>

#include "oemdriver/system/byte_order.h"

namespace oem {

inline constexpr std::size_t kCommandBlockSize = 10;
using CommandBlock = std::array<std::uint8_t, kCommandBlockSize>;

namespace scsi_opcode {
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
}  // namespace scsi_opcode

// The qualifier of the plain READ(10) form.
inline constexpr std::uint16_t kPlainQualifier = 0x0A0D;

// READ(10) data types the command layer itself knows.
namespace data_type {
inline constexpr std::uint8_t kImage = 0x00;
inline constexpr std::uint8_t kNvm = 0x69;
inline constexpr std::uint8_t kCalibrationState = 0x6D;
inline constexpr std::uint8_t kButtons = 0xA1;
}  // namespace data_type

// The largest transfer length the 3-byte field of READ(10) and SEND(10) holds.
inline constexpr std::uint32_t kMaxTransferLength = 0xFFFFFF;

inline void WriteBigEndian24(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 16);
  at[1] = static_cast<std::uint8_t>(value >> 8);
  at[2] = static_cast<std::uint8_t>(value);
}

inline constexpr CommandBlock MakeTemplate(std::uint8_t opcode) { return CommandBlock{opcode}; }

}  // namespace oem
