// A scanner's identity in its three forms: the device string callers pass and
// receive, the parsed DeviceIdentity (also the supported-device table's row),
// and the full device record; with the conversions and the matcher.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "oemdriver/command/device_record.h"

namespace oem {

class CScanner;

// Device kinds beyond none (0) and USB (1).
inline constexpr std::uint32_t kDeviceKindScsi = 2;
inline constexpr std::uint32_t kDeviceKindFireWire = 3;
inline constexpr std::uint32_t kDeviceKindDualUsb = 257;
inline constexpr std::uint32_t kDeviceKindTcpIp = 513;
inline constexpr std::uint32_t kDeviceKindVirtual = 3841;

// Widths of the identity's fields (each text keeps a terminating NUL).
inline constexpr std::size_t kIdentityNameSize = 64;
inline constexpr std::size_t kIdentityText1Size = 8;
inline constexpr std::size_t kIdentityText2Size = 120;
inline constexpr std::size_t kIdentitySerialSize = 128;

using ModelFactory = std::unique_ptr<CScanner> (*)();

struct DeviceIdentity {
  std::string name = "?";
  // USB kinds: vendor id, product id, second vendor id, second product id.
  std::array<std::uint16_t, 4> ids{};
  // SCSI, TCP/IP and virtual kinds.
  std::string text1;
  std::string text2;
  std::string serial;
  std::uint32_t kind = kDeviceKindNone;
  ModelFactory factory = nullptr;
  // False when a number field is not a whole C-notation number of 16 bits.
  bool well_formed = true;
};

// Reads at most 256 characters, cut at ':'; the kind name is matched without
// regard to case, numbers in C notation; fields are cut to their widths. A
// number field with a sign, trailing characters or more than 16 bits makes
// the identity not well formed (an empty or missing one reads as 0).
DeviceIdentity ParseDeviceString(std::string_view text);

// The device string of a record ("usb:0x%04X:0x%04X", ...), with ":" and the
// serial number when the record has one.
std::string WriteDeviceString(const FullDeviceRecord& record);

// The line that describes an identity ("USB E7A2:04DD", ...).
std::string DescribeIdentity(const DeviceIdentity& identity);

// Whether a serial is the id made up for a unit without one ("6&EMU&0&2")
// at the bus place `handle`.
bool NamesUnitWithoutSerial(std::string_view serial, std::int32_t handle);

// Whether an identity names the device of a record. An identity with a
// serial names a record without one only by its made-up id.
bool MatchesRecord(const DeviceIdentity& identity, const FullDeviceRecord& record);

// Fields of the full device record that only kinds other than USB use.
namespace record_fields {
inline constexpr std::size_t kText1 = 512;  // 8 bytes
inline constexpr std::size_t kText2 = 520;  // 120 bytes
inline constexpr std::size_t kSecondVendorId = 516;
inline constexpr std::size_t kSecondProductId = 518;
inline constexpr std::size_t kPort = 516;
std::string Text1(const FullDeviceRecord& record);
std::string Text2(const FullDeviceRecord& record);
std::uint16_t Word(const FullDeviceRecord& record, std::size_t offset);
void SetText(FullDeviceRecord& record, std::size_t offset, std::size_t width, std::string_view text);
void SetWord(FullDeviceRecord& record, std::size_t offset, std::uint16_t value);
}  // namespace record_fields

}  // namespace oem
