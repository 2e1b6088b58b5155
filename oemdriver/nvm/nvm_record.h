// The scanner's 128-byte NVM record: its fields, the conversion between the
// device's big-endian numbers and host order, and the field dump.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "oemdriver/model/scanner.h"

namespace oem {

namespace nvm_offset {
inline constexpr std::size_t kPadScanCount = 0;
inline constexpr std::size_t kLeadingEdgeFletbed = 16;
inline constexpr std::size_t kBornMonth = 28;
inline constexpr std::size_t kFirstScanYear = 38;
inline constexpr std::size_t kCcdType = 44;
inline constexpr std::size_t kSerial = 46;
inline constexpr std::size_t kPowerSavingTime = 70;
inline constexpr std::size_t kRollerCount = 73;
inline constexpr std::size_t kIdentifyInfo = 86;
inline constexpr std::size_t kFormalName = 102;
inline constexpr std::size_t kFunctionCode = 118;
inline constexpr std::size_t kPreFeed = 119;
inline constexpr std::size_t kPreFeedTime = 120;
inline constexpr std::size_t kPowerOffTime = 122;
}  // namespace nvm_offset

inline constexpr std::size_t kNvmSerialSize = 24;
inline constexpr std::size_t kNvmNameSize = 16;
// The six signed edge words, LeadingEdgeFletbed to SideEdgeADFRearPage.
inline constexpr std::size_t kNvmEdgeWords = 6;

enum class NvmFieldKind { kUnsigned, kSigned, kText };

struct NvmField {
  const char* name;
  std::size_t offset;
  std::size_t width;
  NvmFieldKind kind;
};

// Every field of the record, in record order.
std::span<const NvmField> NvmFields();

// The numeric fields change between the device's big-endian order and host order.
void NvmToHostOrder(NvmRecord& record);
void NvmToDeviceOrder(NvmRecord& record);

// Host-order numbers at a byte offset of a record (unaligned fields).
std::uint16_t NvmWord(const NvmRecord& record, std::size_t offset);
std::uint32_t NvmLong(const NvmRecord& record, std::size_t offset);
void SetNvmWord(NvmRecord& record, std::size_t offset, std::uint16_t value);
void SetNvmLong(NvmRecord& record, std::size_t offset, std::uint32_t value);

// The serial number up to its NUL, never past its 24 bytes.
std::string NvmSerialText(const NvmRecord& record);
// Whether the serial field ends with a NUL inside its 24 bytes.
bool NvmSerialTerminated(const NvmRecord& record);

// Logs every field of a host-order record as "<prefix>.<name> = ..."; the
// write dump leaves ScanSpeed out.
void LogNvmRecord(const NvmRecord& record, const char* prefix, bool with_scan_speed);

}  // namespace oem
