// The shared NVM commands.
#include "oemdriver/nvm/nvm_device.h"

#include <algorithm>
#include <vector>

#include "oemdriver/command/command_block.h"
#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/export_frame.h"
#include "oemdriver/nvm/nvm_record.h"

namespace oem {

namespace {

// Carries the NVM and endorser traffic that the exported operations are built on. Callers work
// with records in host order; the functions here convert a private copy for the wire, or convert
// after a read. Writes take the device lock themselves. Failures come back in two ways: a lock
// that cannot be had is thrown as IoFailure, while a refused or failed transfer returns false.
constexpr std::uint8_t kEndorserWriteType = 0xD1;
constexpr std::size_t kEndorserHeader = 8;

// QE record numbers that travel big-endian.
constexpr std::array<std::size_t, 9> kQeLongs{0, 4, 8, 40, 44, 48, 64, 68, 72};
constexpr std::array<std::size_t, 6> kQeWords{52, 54, 56, 80, 82, 84};

// Both directions work in place on the listed offsets and leave the other bytes alone. Each number
// is taken out whole before its bytes are overwritten, and memcpy is used because the byte array
// promises no alignment.
template <bool kToDevice>
void ConvertQe(QeRecord& record) {
  for (const std::size_t at : kQeLongs) {
    std::uint32_t value;
    if constexpr (kToDevice) {
      std::memcpy(&value, record.data() + at, 4);
      WriteBigEndian32(record.data() + at, value);
    } else {
      value = ReadBigEndian32(record.data() + at);
      std::memcpy(record.data() + at, &value, 4);
    }
  }
  for (const std::size_t at : kQeWords) {
    std::uint16_t value;
    if constexpr (kToDevice) {
      std::memcpy(&value, record.data() + at, 2);
      WriteBigEndian16(record.data() + at, value);
    } else {
      value = ReadBigEndian16(record.data() + at);
      std::memcpy(record.data() + at, &value, 2);
    }
  }
}

}  // namespace

std::uint16_t NvmWriteQualifier(const CScanner& model, std::uint16_t area) {
  if (model.IsFeatureSupported(feature::kNvmQualifier2)) return 2;
  if (model.IsFeatureSupported(feature::kNvmQualifier0)) return 0;
  return area;
}

bool ReadNVMDataInternal(IoObject& io, NvmRecord& record) {
  DebugPrint(kLogLevelCalls, "=> ReadNVMDataInternal");
  NvmRecord read{};
  const bool ok = io.Read10Plain(read.data(), kNvmRecordSize, kNvmReadType);
  if (ok) {
    NvmToHostOrder(read);
    LogNvmRecord(read, "NVMData", true);
    // The caller's record is replaced only after a complete read, so a failure leaves its old
    // contents.
    record = read;
  }
  DebugPrint(kLogLevelCalls, "<= ReadNVMDataInternal ret = %d", ok ? 1 : 0);
  return ok;
}

bool WriteNVMDataWithQualifier(IoObject& io, const NvmRecord& record, std::uint16_t qualifier) {
  DebugPrint(kLogLevelCalls, "=> WriteNVMDataInternal");
  LogNvmRecord(record, "NewNVMData", false);
  bool ok = false;
  if (!NvmSerialTerminated(record)) {
    DebugPrint(kLogLevelCalls, "NewNVMData.SN has no end");
    io.SetErrorCode(kErrorParameterCheck);
  } else {
    // The conversion is done on a copy, so the caller's record stays in host order and can be used
    // again, as TestNVM does when it compares and restores.
    NvmRecord wire = record;
    NvmToDeviceOrder(wire);
    DeviceLockScope lock(io);
    if (!lock.held()) throw IoFailure{lock.error()};
    ok = io.Send10(wire.data(), kNvmRecordSize, kNvmWriteType, qualifier);
  }
  DebugPrint(kLogLevelCalls, "<= WriteNVMDataInternal ret = %d", ok ? 1 : 0);
  return ok;
}

void QeToDeviceOrder(QeRecord& record) { ConvertQe<true>(record); }
void QeToHostOrder(QeRecord& record) { ConvertQe<false>(record); }

bool EndorserAttached(const IoObject&) { return false; }

bool WriteEndorserNVRAMInternal(IoObject& io, std::uint32_t address, std::span<const std::uint8_t> data,
                                std::uint16_t qualifier) {
  DebugPrint(kLogLevelCalls, "=> WriteEndorserNVRAMInternal");
  bool ok = false;
  // The limit is tested before anything is built or locked. It also keeps the one-byte length in
  // range: 56 data bytes plus the 8-byte header make 64.
  if (data.size() > kMaxEndorserWrite) {
    io.SetErrorCode(kErrorParameterCheck);
  } else {
    // The block, then the address, the size and the data.
    CommandBlock block{scsi_opcode::kSend10, 0, kEndorserWriteType};
    WriteBigEndian16(&block[4], qualifier);
    block[8] = static_cast<std::uint8_t>(data.size() + kEndorserHeader);
    std::vector<std::uint8_t> packet(block.begin(), block.end());
    // Adds eight zero bytes behind the command block, which the next two writes fill with address
    // and size. The data must be added after this, since it goes directly behind them.
    packet.resize(kCommandBlockSize + kEndorserHeader);
    WriteBigEndian32(packet.data() + kCommandBlockSize, address);
    WriteBigEndian32(packet.data() + kCommandBlockSize + 4, static_cast<std::uint32_t>(data.size()));
    packet.insert(packet.end(), data.begin(), data.end());
    DeviceLockScope lock(io);
    if (!lock.held()) throw IoFailure{lock.error()};
    // A result of 0 from the hook is a failure. The general system error is then set, so the
    // caller finds a reason.
    ok = io.CallTransportHook(TransportHook::k25, packet) != 0;
    if (!ok) io.SetErrorCode(kErrorSystem);
  }
  DebugPrint(kLogLevelCalls, "<= WriteEndorserNVRAMInternal ret=%d", ok ? 1 : 0);
  return ok;
}

}  // namespace oem
