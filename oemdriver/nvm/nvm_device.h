// The NVM commands every NVM operation shares: the record read into host
// order, the write with its qualifier, the NVM write qualifier rule, the QE
// record's byte order and the endorser NVRAM write packet.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "oemdriver/command/io_object.h"
#include "oemdriver/model/scanner.h"

namespace oem {

inline constexpr std::uint8_t kNvmReadType = 0x69;
inline constexpr std::uint8_t kNvmWriteType = 0x85;
inline constexpr std::uint16_t kQeQualifier = 0xF0;
inline constexpr std::size_t kQeRecordSize = 160;
using QeRecord = std::array<std::uint8_t, kQeRecordSize>;
inline constexpr std::size_t kEndorserNvramSize = 128;
// The data of one endorser NVRAM write packet.
inline constexpr std::uint32_t kMaxEndorserWrite = 56;

// NVM write area codes of the tagged writes.
inline constexpr std::uint16_t kNvmArea17 = 17;
inline constexpr std::uint16_t kNvmArea18 = 18;
inline constexpr std::uint16_t kNvmArea19 = 19;
inline constexpr std::uint16_t kNvmArea20 = 20;

namespace feature {
inline constexpr std::uint32_t kNvmQualifier2 = 8;
inline constexpr std::uint32_t kEdgeTestUnitReady = 18;
inline constexpr std::uint32_t kNvmQualifier0 = 19;
inline constexpr std::uint32_t kQeRecord = 56;
inline constexpr std::uint32_t kShortPowerTimes = 62;
}  // namespace feature

// 2 with feature 8, else 0 with feature 19, else the area code.
std::uint16_t NvmWriteQualifier(const CScanner& model, std::uint16_t area);

// Reads the record (qualified READ(10) type 0x69) into host order and dumps
// it. Takes no lock of its own.
bool ReadNVMDataInternal(IoObject& io, NvmRecord& record);

// Dumps, converts and writes a host-order record under the device lock.
// A record whose serial number has no end is refused with 2005 and not sent:
// enumeration and device checks read that field as a terminated text.
bool WriteNVMDataWithQualifier(IoObject& io, const NvmRecord& record, std::uint16_t qualifier);

// The QE record's numbers between host and device order.
void QeToDeviceOrder(QeRecord& record);
void QeToHostOrder(QeRecord& record);

// Whether the command object has an endorser unit attached; the USB
// transport has none.
bool EndorserAttached(const IoObject& io);

// One endorser NVRAM write (SEND(10) type 0xD1 through the transport's
// endorser channel) under the device lock; at most 56 bytes.
bool WriteEndorserNVRAMInternal(IoObject& io, std::uint32_t address, std::span<const std::uint8_t> data,
                                std::uint16_t qualifier);

}  // namespace oem
