// The full device record (2052 bytes, little-endian) that enumeration fills
// for each attached scanner and its command object keeps, and the name of a
// device's cross-process lock event.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace oem {

// Device kinds.
inline constexpr std::uint32_t kDeviceKindNone = 0;
inline constexpr std::uint32_t kDeviceKindUsb = 1;

inline constexpr std::uint16_t kDune9xVendorId = 0xE7A2;
inline constexpr std::uint16_t kDune9xProductId = 0x04DD;

inline constexpr const char* kLockNamePrefix = "Global\\TRDrv2006ACCESS";

namespace device_record_offset {
inline constexpr std::size_t kDeviceString = 0;     // 256
inline constexpr std::size_t kVendorText = 256;     // 64
inline constexpr std::size_t kProductText = 320;    // 64
inline constexpr std::size_t kSerial = 384;         // 128
inline constexpr std::size_t kVendorId = 512;       // u16
inline constexpr std::size_t kProductId = 514;      // u16
inline constexpr std::size_t kKind = 640;           // u32
inline constexpr std::size_t kInquiryByte62 = 644;  // u8
inline constexpr std::size_t kLockName = 1536;      // 512
inline constexpr std::size_t kHandle = 2048;        // i32
}  // namespace device_record_offset

inline constexpr std::size_t kDeviceStringSize = 256;
inline constexpr std::size_t kDeviceTextSize = 64;
inline constexpr std::size_t kSerialTextSize = 128;
inline constexpr std::size_t kLockNameSize = 512;
// The part handed out by GetDeviceList.
inline constexpr std::size_t kDeviceRecordSize = 1024;

class FullDeviceRecord {
 public:
  static constexpr std::size_t kSize = 2052;
  using Bytes = std::array<std::uint8_t, kSize>;

  FullDeviceRecord() : bytes_{} {}

  const Bytes& bytes() const { return bytes_; }
  Bytes& bytes() { return bytes_; }

  std::uint32_t Kind() const { return Get32(device_record_offset::kKind); }
  void SetKind(std::uint32_t kind) { Put32(device_record_offset::kKind, kind); }
  std::uint16_t VendorId() const { return Get16(device_record_offset::kVendorId); }
  void SetVendorId(std::uint16_t id) { Put16(device_record_offset::kVendorId, id); }
  std::uint16_t ProductId() const { return Get16(device_record_offset::kProductId); }
  void SetProductId(std::uint16_t id) { Put16(device_record_offset::kProductId, id); }
  std::int32_t Handle() const { return static_cast<std::int32_t>(Get32(device_record_offset::kHandle)); }
  void SetHandle(std::int32_t handle) { Put32(device_record_offset::kHandle, static_cast<std::uint32_t>(handle)); }
  std::uint8_t InquiryByte62() const { return bytes_[device_record_offset::kInquiryByte62]; }
  void SetInquiryByte62(std::uint8_t value) { bytes_[device_record_offset::kInquiryByte62] = value; }

  // Text fields: read up to their NUL (or their width), written cut to their
  // width less one so that they stay terminated.
  std::string Serial() const { return Text(device_record_offset::kSerial, kSerialTextSize); }
  void SetSerial(std::string_view serial) { SetText(device_record_offset::kSerial, kSerialTextSize, serial); }
  std::string VendorText() const { return Text(device_record_offset::kVendorText, kDeviceTextSize); }
  void SetVendorText(std::string_view text) { SetText(device_record_offset::kVendorText, kDeviceTextSize, text); }
  std::string ProductText() const { return Text(device_record_offset::kProductText, kDeviceTextSize); }
  void SetProductText(std::string_view text) { SetText(device_record_offset::kProductText, kDeviceTextSize, text); }
  std::string LockName() const { return Text(device_record_offset::kLockName, kLockNameSize); }
  void SetLockName(std::string_view name) { SetText(device_record_offset::kLockName, kLockNameSize, name); }

 private:
  std::uint16_t Get16(std::size_t at) const;
  std::uint32_t Get32(std::size_t at) const;
  void Put16(std::size_t at, std::uint16_t value);
  void Put32(std::size_t at, std::uint32_t value);
  std::string Text(std::size_t at, std::size_t width) const;
  void SetText(std::size_t at, std::size_t width, std::string_view text);

  Bytes bytes_;
};
static_assert(sizeof(FullDeviceRecord) == FullDeviceRecord::kSize, "the full device record is 2052 bytes");

// "Global\TRDrv2006ACCESS" followed by the ASCII letters and digits of `input`.
std::string GetLockName(std::string_view input);

// The lock name of the device with a transport handle: the handle plus 64 as
// one character, so handles 1-26 give the letters A-Z.
std::string LockNameForHandle(std::int32_t handle);

}  // namespace oem
