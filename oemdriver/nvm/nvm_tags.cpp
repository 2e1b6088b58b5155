// SetNVRAMValue: one tagged value of the NVM record (or of the endorser's
// NVRAM) changed, the record read, patched and written back under one hold
// of the device lock.
#include <cstring>
#include <optional>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/export_frame.h"
#include "oemdriver/nvm/nvm_api.h"
#include "oemdriver/nvm/nvm_device.h"
#include "oemdriver/nvm/nvm_record.h"

namespace oem {

namespace {

enum class TagAction { kNothing, kZeroRecord, kWholeRecord, kField, kEndorser };

struct NvmTag {
  std::uint16_t tag;
  TagAction action;
  std::size_t offset;  // field offset, or endorser NVRAM address
  std::uint16_t area;  // area code, or the endorser qualifier
  std::uint32_t size;  // the endorser tags' one size (others: the caller's)
};

constexpr NvmTag kTags[] = {
    {0, TagAction::kZeroRecord, 0, kNvmArea20, 0},
    {1, TagAction::kField, nvm_offset::kFormalName, kNvmArea19, 0},
    {2, TagAction::kField, nvm_offset::kIdentifyInfo, kNvmArea19, 0},
    {3, TagAction::kWholeRecord, 0, kNvmArea17, 0},
    {4, TagAction::kWholeRecord, 0, kNvmArea18, 0},
    {5, TagAction::kWholeRecord, 0, kNvmArea19, 0},
    {6, TagAction::kWholeRecord, 0, kNvmArea20, 0},
    {7, TagAction::kField, 34, kNvmArea18, 0},
    {8, TagAction::kField, nvm_offset::kPadScanCount, kNvmArea18, 0},
    {9, TagAction::kField, nvm_offset::kRollerCount, kNvmArea18, 0},
    {10, TagAction::kField, nvm_offset::kPowerSavingTime, kNvmArea18, 0},
    {11, TagAction::kEndorser, 10, kNvmArea18, 4},
    {12, TagAction::kEndorser, 80, kNvmArea20, 24},
    {13, TagAction::kEndorser, 48, kNvmArea20, 6},
    {14, TagAction::kField, nvm_offset::kPreFeed, kNvmArea19, 0},
    {15, TagAction::kField, nvm_offset::kPreFeedTime, kNvmArea19, 0},
    {16, TagAction::kField, nvm_offset::kPowerOffTime, kNvmArea18, 0},
};

std::optional<NvmTag> FindTag(std::uint16_t tag) {
  for (const NvmTag& row : kTags) {
    if (row.tag == tag) return row;
  }
  return std::nullopt;
}

[[noreturn]] void Refuse() { throw IoFailure{kErrorParameterCheck}; }

void WriteEndorserTag(IoObject& io, const NvmTag& row, const std::uint8_t* buffer, std::uint32_t size) {
  if (row.tag == 13) {
    // Three host-order words, sent big-endian.
    if (size < row.size || buffer == nullptr) Refuse();
    std::array<std::uint8_t, 6> words{};
    for (std::size_t i = 0; i < 3; ++i) {
      std::uint16_t value;
      std::memcpy(&value, buffer + 2 * i, 2);
      WriteBigEndian16(words.data() + 2 * i, value);
    }
    Check(WriteEndorserNVRAMInternal(io, static_cast<std::uint32_t>(row.offset), words, row.area));
    return;
  }
  // The counter and the serial take their one size; another is ignored.
  if (size != row.size) return;
  if (buffer == nullptr) Refuse();
  std::array<std::uint8_t, 24> data{};
  if (row.tag == 11) {
    std::uint32_t value;
    std::memcpy(&value, buffer, 4);
    WriteBigEndian32(data.data(), value);
  } else {
    std::memcpy(data.data(), buffer, size);
  }
  Check(WriteEndorserNVRAMInternal(io, static_cast<std::uint32_t>(row.offset), std::span(data).first(size),
                                   row.area));
}

}  // namespace

namespace api {

int SetNVRAMValue(const void* buffer, std::uint32_t size, std::uint16_t tag) {
  return RunDeviceOperation("SetNVRAMValue", {}, [&](CurrentDevice& d) {
    DebugPrint(kLogLevelCalls, "pBuffer = 0x%x BufferSize = %d wTag = %04X",
               static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(buffer)), static_cast<int>(size), tag);
    const std::optional<NvmTag> row = FindTag(tag);
    if (!row || row->action == TagAction::kNothing) return true;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    if (bytes == nullptr && size != 0 && row->action != TagAction::kZeroRecord) Refuse();
    const std::uint16_t qualifier = NvmWriteQualifier(d.model, row->area);
    switch (row->action) {
      case TagAction::kZeroRecord:
        Check(WriteNVMDataWithQualifier(d.io, NvmRecord{}, qualifier));
        break;
      case TagAction::kWholeRecord: {
        // A buffer longer than the record is refused, not cut.
        if (size > kNvmRecordSize) Refuse();
        NvmRecord record{};
        if (size != 0) std::memcpy(record.data(), bytes, size);
        Check(WriteNVMDataWithQualifier(d.io, record, qualifier));
        break;
      }
      case TagAction::kField: {
        // The value must end within the record; nothing is read or written otherwise.
        if (size > kNvmRecordSize - row->offset) Refuse();
        NvmRecord record{};
        Check(ReadNVMDataInternal(d.io, record));
        if (size != 0) std::memcpy(record.data() + row->offset, bytes, size);
        Check(WriteNVMDataWithQualifier(d.io, record, qualifier));
        break;
      }
      case TagAction::kEndorser:
        WriteEndorserTag(d.io, *row, bytes, size);
        break;
      case TagAction::kNothing:
        break;
    }
    return true;
  });
}

}  // namespace api

}  // namespace oem
