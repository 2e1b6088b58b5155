// The 10-byte command blocks of the scanner protocol: opcodes and the
// big-endian fields the command layer fills in.
#pragma once

#include <array>
#include <cstdint>

#include "oemdriver/system/byte_order.h"
#include "platform/usb_bridge/scanner_commands.h"

namespace oem {

inline constexpr std::size_t kCommandBlockSize = scanner_commands::kCommandBlockSize;
using CommandBlock = std::array<std::uint8_t, kCommandBlockSize>;

namespace scsi_opcode = scanner_commands::opcode;

// The qualifier of the plain READ(10) form.
inline constexpr std::uint16_t kPlainQualifier = scanner_commands::kPlainQualifier;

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
