// The scanner's flash memory: its description, and its contents read and
// written in pieces of at most 32 KiB.
#include <algorithm>
#include <array>
#include <cstring>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/firmware/firmware_api.h"
#include "oemdriver/general/general_api.h"
#include "oemdriver/maintenance/operation_support.h"
#include "oemdriver/system/byte_order.h"

namespace oem {

namespace {

// Serves the flash description, a bulk read and a bulk write. The two reads look at
// raw_data_control_mode first and, when it is set, answer through RawModeFlashInfo or ReadRawData
// instead of the flash commands. Otherwise the work runs as a lambda inside RunDeviceOperation,
// which turns its outcome into the export's result. The description is the device's own record
// with some fields replaced from the calibration format; both bulk transfers walk the buffer from
// the front in steps of kFlashPiece.
constexpr std::size_t kFlashInfoSize = 40;
constexpr std::size_t kCaliFormatSize = 32;
constexpr std::uint8_t kFlashInfoType = 0x6A;
constexpr std::uint8_t kCaliFormatType = 0x70;
constexpr std::uint8_t kFlashReadType = 0x6B;
constexpr std::uint8_t kFlashWriteType = 0x86;
constexpr std::uint32_t kFlashPiece = 32768;
// What the raw-data routing reports as the flash size.
constexpr std::uint32_t kRawModeFlashSize = 0xAABBCC;
constexpr std::size_t kFlashSizeAt = 6;
constexpr std::size_t kLineSizeAt = 10;
constexpr std::uint8_t kFlashInfoFlag = 0x04;

// Stores in host byte order. memcpy is needed because the fields sit at offsets 6 and 10, which
// are not multiples of four.
void PutLong(std::uint8_t* at, std::uint32_t value) { std::memcpy(at, &value, 4); }

// Raw-data routing: the description from the raw-data control reply alone.
void RawModeFlashInfo(std::uint8_t* info) {
  const DriverState& state = Driver();
  std::memset(info, 0, kFlashInfoSize);
  std::uint16_t pixels = 0;
  // The reply holds the pixel count in host order, so it is copied as it stands, unlike the
  // big-endian format block read from the device.
  std::memcpy(&pixels, state.general.raw.reply.data(), 2);
  std::uint32_t line = pixels;
  const std::uint8_t kind = state.raw_data_control[16];
  // With 2592 pixels, kinds 0 and 1 give 324, kinds 3 and 4 give 7776, and other kinds keep 2592.
  // The division drops a remainder.
  if (kind < 2) line /= 8;
  if (kind == 3 || kind == 4) line *= 3;
  info[0] = 1;
  info[1] |= kFlashInfoFlag;
  PutLong(info + kFlashSizeAt, kRawModeFlashSize);
  PutLong(info + kLineSizeAt, line);
}

}  // namespace

namespace api {

int ReadFlashRAMInfo(std::uint8_t* info) {
  DriverState& state = Driver();
  // A null info fails this test even in raw mode and goes on to the device path, where
  // RefuseParameter deals with it.
  if (state.raw_data_control_mode && info != nullptr) {
    DebugPrint(kLogLevelCalls, "=> ReadFlashRAMInfo");
    RawModeFlashInfo(info);
    DebugPrint(kLogLevelCalls, "<= ReadFlashRAMInfo ret=%d", 1);
    return 1;
  }
  return RunDeviceOperation("ReadFlashRAMInfo", {}, [&](CurrentDevice& d) {
    if (info == nullptr) RefuseParameter();
    // The record is built locally and copied out last, so the caller's buffer stays untouched when
    // either read fails.
    std::array<std::uint8_t, kFlashInfoSize> record{};
    std::array<std::uint8_t, kCaliFormatSize> format{};
    Check(d.io.Read10Plain(record.data(), kFlashInfoSize, kFlashInfoType));
    Check(d.io.Read10Plain(format.data(), kCaliFormatSize, kCaliFormatType));
    const std::uint32_t flash_size = ReadBigEndian32(record.data() + kFlashSizeAt);
    const std::uint16_t pixels = ReadBigEndian16(format.data());
    const std::uint8_t bytes_per_channel = format[2];
    record[0] = bytes_per_channel;
    record[1] |= kFlashInfoFlag;
    // Goes back to the offset it was read from: the big-endian field becomes a host-order one.
    PutLong(record.data() + kFlashSizeAt, flash_size);
    // Three channels per pixel: 2592 pixels at 1 byte per channel give 7776.
    PutLong(record.data() + kLineSizeAt, std::uint32_t{pixels} * bytes_per_channel * 3);
    DebugPrint(kLogLevelCalls, "flash size[1]=%d [2]=%d", flash_size, flash_size);
    DebugPrint(kLogLevelCalls, "califormat pixelPerline=%d byteperchannel=%d", pixels, bytes_per_channel);
    std::memcpy(info, record.data(), kFlashInfoSize);
    return true;
  });
}

int ReadFlashRAMData(void* buffer, std::uint32_t size) {
  DriverState& state = Driver();
  // Comes before either route, so a failed read leaves zeros in the buffer, not old contents.
  if (buffer != nullptr && size != 0) std::memset(buffer, 0, size);
  if (state.raw_data_control_mode) return ReadRawData(static_cast<std::uint8_t*>(buffer), size);
  return RunDeviceOperation("ReadFlashRAMData", {}, [&](CurrentDevice& d) {
    RequireBuffer(buffer, size);
    const auto flash_type = static_cast<std::uint8_t>(d.model.GetFlashDataType());
    Check(d.io.PrepareReadImage());
    // A flag instead of Check, because FinishReadImage has to run after a failed piece too.
    bool ok = true;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    for (std::uint32_t at = 0; ok && at < size; at += kFlashPiece) {
      const std::uint32_t piece = std::min(kFlashPiece, size - at);
      DebugPrint(kLogLevelCalls, "read 0x6b type %d size=%d", flash_type, piece);
      ok = d.io.Read10(bytes + at, piece, kFlashReadType, kPlainQualifier, flash_type);
    }
    // Fetched before FinishReadImage, so nothing that call does can replace the code of the failed
    // piece.
    const ErrorCode failure = d.io.GetErrorCode();
    d.io.FinishReadImage();
    if (!ok) throw IoFailure{failure};
    return true;
  });
}

int WriteFlashRAMData(const void* data, std::uint32_t size, std::uint8_t qualifier) {
  return RunDeviceOperation("WriteFlashRAMData", {}, [&](CurrentDevice& d) {
    RequireBuffer(data, size);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The commands carry no offset, so the pieces must go out in order: 40000 bytes leave as 32768
    // and then 7232.
    for (std::uint32_t at = 0; at < size; at += kFlashPiece) {
      Check(d.io.Send10(bytes + at, std::min(kFlashPiece, size - at), kFlashWriteType, qualifier));
    }
    return true;
  });
}

}  // namespace api

}  // namespace oem
