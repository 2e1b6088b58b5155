// Operations that each move one block: IR base value, LED number,
// ultrasonic raw data, the scan-profile list and network values.
#include <array>
#include <cstring>
#include <vector>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/firmware/firmware_api.h"
#include "oemdriver/maintenance/operation_support.h"
#include "oemdriver/system/byte_order.h"

namespace oem {

namespace {

// Moves small typed blocks between the caller and the scanner. Operations that only transfer bytes
// hand a type, a qualifier and a buffer to SendBlockOperation or ReadBlockOperation. Those that
// must pick out, convert or swap values run their own lambda in RunDeviceOperation. The profile
// operations share one type and differ by qualifier, while the network ones pass the caller's type
// as the qualifier.
constexpr std::uint8_t kIrBaseType = 0xA3;
constexpr std::uint8_t kLedSendType = 0xA4;
constexpr std::uint8_t kLedReadType = 0xA1;
constexpr std::uint32_t kLedRecordSize = 16;
constexpr std::size_t kLedByte = 6;
constexpr std::uint8_t kUltrasonicRawType = 0x9C;
constexpr std::uint8_t kProfileType = 0xA6;
constexpr std::uint16_t kProfileInfo = 0, kProfileList = 1, kProfileInitialise = 2;
constexpr std::uint8_t kNetworkType = 0xA7;
constexpr std::uint16_t kNetworkLongType = 6;

}  // namespace

namespace api {

int EraseIRBaseValue() {
  const std::array<std::uint8_t, 8> zeros{};
  return SendBlockOperation("EraseIRBaseValue", kIrBaseType, 0, zeros.data(), zeros.size());
}

int SetLEDNumber(std::uint8_t number) {
  // The number fills byte 0 and the other seven are zero. ReadLEDNumber finds it elsewhere, at
  // kLedByte of a 16-byte record.
  const std::array<std::uint8_t, 8> block{number};
  return SendBlockOperation("SetLEDNumber", kLedSendType, 0, block.data(), block.size());
}

int ReadLEDNumber(std::uint8_t* number) {
  return RunDeviceOperation("ReadLEDNumber", {}, [&](CurrentDevice& d) {
    if (number == nullptr) RefuseParameter();
    std::array<std::uint8_t, kLedRecordSize> record{};
    Check(d.io.Read10Plain(record.data(), kLedRecordSize, kLedReadType));
    *number = record[kLedByte];
    return true;
  });
}

int ReadUltraSonicRawData(void* buffer, std::uint32_t size) {
  // The size has not been through ReadBlockOperation yet, so a length above kMaxTransferLength
  // must not drive the memset.
  if (buffer != nullptr && size != 0 && size <= kMaxTransferLength) std::memset(buffer, 0, size);
  return ReadBlockOperation("ReadUltraSonicRawData", kUltrasonicRawType, kPlainQualifier, buffer, size);
}

int InitializeScanProfileList() {
  const std::array<std::uint8_t, 8> zeros{};
  return SendBlockOperation("InitializeScanProfileList", kProfileType, kProfileInitialise, zeros.data(),
                            zeros.size());
}

int ReadScanProfileListInfo(std::uint32_t* values) {
  return RunDeviceOperation("ReadScanProfileListInfo", {}, [&](CurrentDevice& d) {
    if (values == nullptr) RefuseParameter();
    std::array<std::uint8_t, 12> info{};
    Check(d.io.Read10(info.data(), info.size(), kProfileType, kProfileInfo, 0));
    // Bytes 0-3, 4-7 and 8-11 become one host-order value each, so the caller's array needs room
    // for three.
    for (std::size_t i = 0; i < 3; ++i) values[i] = ReadBigEndian32(info.data() + 4 * i);
    return true;
  });
}

int ReadScanProfileList(void* buffer, std::uint32_t size) {
  return ReadBlockOperation("ReadScanProfileList", kProfileType, kProfileList, buffer, size);
}

int WriteScanProfileList(const void* buffer, std::uint32_t size) {
  return SendBlockOperation("WriteScanProfileList", kProfileType, kProfileList, buffer, size);
}

int WriteNetworkValue(std::uint16_t type, std::uint32_t size, const void* data) {
  DebugPrint(kLogLevelCalls, "Type %x, Legnth %d", type, size);
  return RunDeviceOperation("WriteNetworkValue", {}, [&](CurrentDevice& d) {
    // Has to precede the copy below, which reads size bytes from data.
    RequireBuffer(data, size);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The caller's value stays as given; a copy goes out big-endian.
    std::vector<std::uint8_t> block(bytes, bytes + size);
    // The swap touches four bytes, hence the size test; in a longer block only the first four
    // change. On a little-endian host 0x0A000001 lies as 01 00 00 0A and leaves as 0A 00 00 01.
    if (type == kNetworkLongType && size >= 4) ByteSwap32InPlace(block.data());
    return d.io.Send10(block.data(), size, kNetworkType, type);
  });
}

int ReadNetworkValue(std::uint16_t type, std::uint32_t size, void* out) {
  DebugPrint(kLogLevelCalls, "Type %x, Legnth %d", type, size);
  return RunDeviceOperation("ReadNetworkValue", {}, [&](CurrentDevice& d) {
    RequireBuffer(out, size);
    Check(d.io.Read10(out, size, kNetworkType, type, 0));
    // Undoes the swap of WriteNetworkValue under the same condition; the two must stay alike or a
    // value would not survive a round trip.
    if (type == kNetworkLongType && size >= 4) ByteSwap32InPlace(out);
    return true;
  });
}

}  // namespace api

}  // namespace oem
