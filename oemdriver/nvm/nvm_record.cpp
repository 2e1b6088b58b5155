// The NVM record's fields, byte order and dump.
#include "oemdriver/nvm/nvm_record.h"

#include <algorithm>
#include <cstring>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/system/byte_order.h"

namespace oem {

namespace {

using enum NvmFieldKind;

// Holds one layout table for the NVM record and drives both the byte-order conversion and the log
// dump from it. Conversion and dump walk kFields by offset and width, so a new row is handled in
// both as long as it is text or has a width of 1, 2 or 4. The rows run without gaps from byte 0 to
// byte 123; bytes 124 to 127 belong to no row and are neither converted nor logged. The get and
// set helpers work in host order, so NvmToHostOrder must run on a device record before numbers are
// read from it.
constexpr std::array kFields{
    NvmField{"PadScanCount", 0, 4, kUnsigned},
    NvmField{"ADFSingleModeScanCount", 4, 4, kUnsigned},
    NvmField{"ADFDuplexModeScanCount", 8, 4, kUnsigned},
    NvmField{"FlatbedScanCount", 12, 4, kUnsigned},
    NvmField{"LeadingEdgeFletbed", 16, 2, kSigned},
    NvmField{"SideEdgeFletbed", 18, 2, kSigned},
    NvmField{"LeadingEgdeADFFrontPage", 20, 2, kSigned},
    NvmField{"SideEdgeADFFrontPage", 22, 2, kSigned},
    NvmField{"LeadingEdgeADFRearPage", 24, 2, kSigned},
    NvmField{"SideEdgeADFRearPage", 26, 2, kSigned},
    NvmField{"BornMonth", 28, 2, kUnsigned},
    NvmField{"BornDay", 30, 2, kUnsigned},
    NvmField{"BornYear", 32, 2, kUnsigned},
    NvmField{"FirstScanMonth", 34, 2, kUnsigned},
    NvmField{"FirstScanDay", 36, 2, kUnsigned},
    NvmField{"FirstScanYear", 38, 2, kUnsigned},
    NvmField{"VerticalMagnification", 40, 2, kUnsigned},
    NvmField{"HorizontalMagnification", 42, 2, kUnsigned},
    NvmField{"CCDType", 44, 1, kUnsigned},
    NvmField{"ScanSpeed", 45, 1, kUnsigned},
    NvmField{"SN", 46, kNvmSerialSize, kText},
    NvmField{"PowerSavingTime", 70, 2, kUnsigned},
    NvmField{"AutoFeed", 72, 1, kUnsigned},
    NvmField{"RollerCount", 73, 4, kUnsigned},
    NvmField{"MultifeedCount", 77, 4, kUnsigned},
    NvmField{"JamCount", 81, 4, kUnsigned},
    NvmField{"ReservedB", 85, 1, kUnsigned},
    NvmField{"IdentifyInfo", 86, kNvmNameSize, kText},
    NvmField{"FormalName", 102, kNvmNameSize, kText},
    NvmField{"FunctionCode", 118, 1, kUnsigned},
    NvmField{"PreFeed", 119, 1, kUnsigned},
    NvmField{"PreFeedTime", 120, 1, kUnsigned},
    NvmField{"ButtonNumber", 121, 1, kUnsigned},
    NvmField{"PowerOffTime", 122, 2, kUnsigned},
};

// The search stops at the field's width, so a text without a NUL comes back at full width instead
// of running into the next field: 24 non-zero serial bytes give a 24-character string.
std::string BoundedText(const NvmRecord& record, std::size_t offset, std::size_t width) {
  const auto* begin = record.data() + offset;
  return std::string(begin, std::find(begin, begin + width, std::uint8_t{0}));
}

}  // namespace

std::span<const NvmField> NvmFields() { return kFields; }

std::uint16_t NvmWord(const NvmRecord& record, std::size_t offset) {
  std::uint16_t value;
  // Copied rather than read through a cast pointer, because fields such as RollerCount at byte 73
  // are not aligned.
  std::memcpy(&value, record.data() + offset, sizeof value);
  return value;
}

std::uint32_t NvmLong(const NvmRecord& record, std::size_t offset) {
  std::uint32_t value;
  std::memcpy(&value, record.data() + offset, sizeof value);
  return value;
}

void SetNvmWord(NvmRecord& record, std::size_t offset, std::uint16_t value) {
  std::memcpy(record.data() + offset, &value, sizeof value);
}

void SetNvmLong(NvmRecord& record, std::size_t offset, std::uint32_t value) {
  std::memcpy(record.data() + offset, &value, sizeof value);
}

// Converts in place and keeps no mark that it did so: on a little-endian host a second call would
// swap the numbers back. RollerCount bytes 00 00 01 00 become 256; one-byte fields match neither
// width and stay as they are.
void NvmToHostOrder(NvmRecord& record) {
  for (const NvmField& field : kFields) {
    if (field.kind == kText) continue;
    if (field.width == 4) SetNvmLong(record, field.offset, ReadBigEndian32(record.data() + field.offset));
    if (field.width == 2) SetNvmWord(record, field.offset, ReadBigEndian16(record.data() + field.offset));
  }
}

void NvmToDeviceOrder(NvmRecord& record) {
  for (const NvmField& field : kFields) {
    if (field.kind == kText) continue;
    // The host value is fetched before the same four bytes are overwritten, so no second buffer is
    // needed.
    if (field.width == 4) WriteBigEndian32(record.data() + field.offset, NvmLong(record, field.offset));
    if (field.width == 2) WriteBigEndian16(record.data() + field.offset, NvmWord(record, field.offset));
  }
}

std::string NvmSerialText(const NvmRecord& record) {
  return BoundedText(record, nvm_offset::kSerial, kNvmSerialSize);
}

bool NvmSerialTerminated(const NvmRecord& record) {
  const auto* begin = record.data() + nvm_offset::kSerial;
  // An empty serial counts as terminated, since its first byte is already the NUL; 24 non-zero
  // bytes do not.
  return std::find(begin, begin + kNvmSerialSize, std::uint8_t{0}) != begin + kNvmSerialSize;
}

void LogNvmRecord(const NvmRecord& record, const char* prefix, bool with_scan_speed) {
  if (DebugLevel() < kLogLevelCalls) return;
  for (const NvmField& field : kFields) {
    if (!with_scan_speed && field.offset == 45) continue;
    // Texts are printed bounded: a serial may fill its field without a NUL.
    if (field.kind == kText) {
      DebugPrint(kLogLevelCalls, "%s.%s = %s", prefix, field.name,
                 BoundedText(record, field.offset, field.width).c_str());
      continue;
    }
    long long value = 0;
    if (field.width == 1) value = record[field.offset];
    if (field.width == 2) {
      const std::uint16_t word = NvmWord(record, field.offset);
      // The word is reinterpreted only for signed fields: 0xFFFD prints as -3 for an edge but
      // would print as 65533 for an unsigned field.
      value = field.kind == kSigned ? static_cast<std::int16_t>(word) : word;
    }
    if (field.width == 4) value = NvmLong(record, field.offset);
    DebugPrint(kLogLevelCalls, "%s.%s = %lld", prefix, field.name, value);
  }
}

}  // namespace oem
