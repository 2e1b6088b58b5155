// GeneralOperation's send side: values stored for the scan engine, values
// with a command of their own, and the generic tagged send.
#include <cstring>
#include <vector>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/export_frame.h"
#include "oemdriver/general/general_api.h"
#include "oemdriver/general/general_operation.h"
#include "oemdriver/general/locked_io.h"

namespace oem {

namespace {

constexpr std::uint8_t kGenericType = 0xD2;
constexpr std::uint8_t kPaperHandlingType = 0xAC;
constexpr std::uint8_t kNumberedEntryType = 0xB3;
constexpr std::uint8_t kImprintType = 0x6E;
constexpr std::uint8_t kType50 = 0x50;
constexpr std::uint8_t kType56 = 0x56;
constexpr std::size_t kEntryRecord = 33;
constexpr std::size_t kEntryBlock = 32;
constexpr std::size_t kImprintBlock = 260;

// A locked send whose failure is the operation's: recorded, 0.
void SendOrFail(IoObject& io, const void* data, std::uint32_t length, std::uint8_t type, std::uint16_t qualifier) {
  StatusPair failure;
  if (!LockedSend(io, data, length, type, qualifier, &failure)) {
    Driver().SetStatus(failure);
    throw GeneralFailure{};
  }
}

void NeedBytes(const GeneralRequest& r, std::size_t bytes) {
  if (r.size < bytes) throw GeneralRefusal{};
}

// Numbered setting entries: a 32-bit count of 33-byte records, record i
// numbered i + 1, each sent as its 32-byte block. The count must fit both
// the device's entries and the caller's buffer.
void SendNumberedEntries(IoObject& io, const GeneralRequest& r, const std::uint8_t* inquiry) {
  NeedBytes(r, 4);
  std::uint32_t count = 0;
  std::memcpy(&count, r.bytes, 4);
  const std::uint32_t entries = inquiry[kEntryCountByte];
  if (count % kEntryRecord != 0 || count / kEntryRecord > entries || count > r.size - 4) throw GeneralRefusal{};
  for (std::uint32_t i = 0; i < count / kEntryRecord; ++i) {
    const std::uint8_t* record = r.bytes + 4 + i * kEntryRecord;
    if (record[0] != i + 1) throw GeneralRefusal{};
    std::array<std::uint8_t, kEntryBlock> block{};
    block[0] = record[2];
    block[1] = record[1];
    block[2] = record[3];
    block[3] = record[4];
    block[4] = record[5];
    SendOrFail(io, block.data(), kEntryBlock, kNumberedEntryType, static_cast<std::uint16_t>(i));
  }
}

void SendImprint(IoObject& io, const GeneralRequest& r) {
  std::vector<std::uint8_t> block;
  std::uint16_t qualifier = 0;
  if (r.tag == 0x4017) {
    NeedBytes(r, 16);
    block.assign(r.bytes, r.bytes + 16);
    SwapGeneralElements(block.data(), 4, 4);
  } else if (r.tag == 0x4018) {
    NeedBytes(r, 2);
    block.assign(r.bytes, r.bytes + 2);
    SwapGeneralElements(block.data(), 2, 3);
    qualifier = 1;
  } else {
    NeedBytes(r, kImprintBlock);
    block.assign(r.bytes, r.bytes + kImprintBlock);
    SwapGeneralElements(block.data(), 2, 3);
    // (byte 3 / 2) words from byte 6 end at byte 260 at most.
    if (block[2] == 1) SwapGeneralElements(block.data() + 6, (block[3] / 2) * 2u, 3);
    qualifier = 2;
  }
  SendOrFail(io, block.data(), static_cast<std::uint32_t>(block.size()), kImprintType, qualifier);
}

// Any other tag: the elements big-endian, SEND(10) type 0xD2 with the tag as
// qualifier. A failure is reported, not swallowed.
void GenericSend(IoObject& io, const GeneralRequest& r) {
  if (r.size == 0) return;
  std::vector<std::uint8_t> copy(r.bytes, r.bytes + r.size);
  SwapGeneralElements(copy.data(), copy.size(), r.data_type);
  SendOrFail(io, copy.data(), static_cast<std::uint32_t>(copy.size()), kGenericType, r.tag);
}

}  // namespace

int GeneralSend(CurrentDevice& d, const GeneralRequest& r) {
  DebugPrint(kLogLevelCalls, "=> GeneralSend");
  DriverState& state = Driver();
  GeneralStores& stores = state.general;
  const std::uint8_t* inquiry = state.device.inquiry.data();
  int result = 1;
  switch (r.tag) {
    case 0x4001: case 0x4002: case 0x4003: case 0x4004: case 0x4005:
    case 0x4006: case 0x4007: case 0x4008: case 0x4009: case 0x400A:
      stores.jpeg.Store(r.tag, {r.bytes, r.size});
      break;
    case 0x400B:
      NeedBytes(r, 1);
      DebugPrint(kLogLevelCalls, "Send Enable Micr data=%d", r.bytes[0]);
      stores.micr_enable = r.bytes[0];
      break;
    case 0x400C:
      stores.endorser_settings.Replace({r.bytes, r.size});
      DebugPrint(kLogLevelCalls, "Send Endorser Page Setting Parameters Num=%d", static_cast<int>(r.size));
      break;
    case 0x400D:
      NeedBytes(r, 1);
      SendOrFail(d.io, r.bytes, 1, kPaperHandlingType, 0);
      break;
    case 0x4012:
      SendNumberedEntries(d.io, r, inquiry);
      break;
    case 0x4017: case 0x4018: case 0x4019:
      if ((inquiry[159] & 0x10) != 0) SendImprint(d.io, r);
      break;
    case 0x401B:
      result = (inquiry[159] & 0x02) != 0 && LockedSend(d.io, r.bytes, static_cast<std::uint32_t>(r.size), kType50, 0)
                   ? 1 : 0;
      break;
    case 0x402A:
      if ((inquiry[161] & 0x41) == 0x41) {
        result = LockedSend(d.io, r.bytes, static_cast<std::uint32_t>(r.size), kType56, 0) ? 1 : 0;
      } else {
        GenericSend(d.io, r);
      }
      break;
    default:
      GenericSend(d.io, r);
      break;
  }
  DebugPrint(kLogLevelCalls, "<= GeneralSend");
  return result;
}

}  // namespace oem
