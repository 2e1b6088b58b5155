// The NVM exports: the record read and written whole, tested, initialised at
// manufacturing, checked against a serial, edge corrections, and the QE and
// endorser records.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "oemdriver/command/command_block.h"
#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/export_frame.h"
#include "oemdriver/nvm/nvm_api.h"
#include "oemdriver/nvm/nvm_device.h"
#include "oemdriver/nvm/nvm_record.h"

namespace oem {

namespace {

// Holds the bodies of the NVM exports. Each hands a lambda to RunDeviceOperation; inside it, bad
// input and failed commands leave by exception, and returning true means success, also when the
// model lacks the feature and the command is skipped. Caller buffers are raw bytes, so they are
// copied into fixed-size arrays before use. The device takes the NVM record only as a whole, so
// changing a few fields means reading it, altering the copy and writing everything back.
constexpr std::size_t kIdentityCopy = 55;
constexpr std::size_t kIdentitySerial = 4;
constexpr std::size_t kIdentityCcdType = 47;
constexpr std::size_t kIdentityFunctionCode = 54;
constexpr std::size_t kPowerTimesByte = 149;
constexpr std::size_t kTestWords = 6;
constexpr std::uint32_t kEndorserInkCapacity = 72000000;

using Identity = std::array<std::uint8_t, kIdentityCopy>;

// Throws instead of returning, so it can stand as the default branch of a switch or a guard with
// no code after it.
[[noreturn]] void Refuse() { throw IoFailure{kErrorParameterCheck}; }

// The caller's identity record: as many bytes as its size word gives, at
// most 55; the rest reads as zero.
Identity ReadIdentity(const std::uint8_t* identity) {
  if (identity == nullptr) Refuse();
  std::uint32_t size = 0;
  // These four bytes are read whatever the size turns out to be, so the caller must provide at
  // least them.
  std::memcpy(&size, identity, sizeof size);
  Identity copy{};
  // A size of 0 still copies 4 bytes and a size of 200 copies 55. With a short record the serial,
  // CCD type and function code read as zero, which is not refused here.
  std::memcpy(copy.data(), identity, std::clamp<std::size_t>(size, sizeof size, kIdentityCopy));
  return copy;
}

// Stops at the first zero byte or at the end of the field, so a serial that fills the field needs
// no terminator.
std::string IdentitySerial(const Identity& identity) {
  const auto* begin = identity.data() + kIdentitySerial;
  return std::string(begin, std::find(begin, begin + kNvmSerialSize, std::uint8_t{0}));
}

// The qualifier of TestNVM, InitializeNVM and SendEdgeData.
std::uint16_t MaintenanceQualifier(const CScanner& model) { return NvmWriteQualifier(model, kNvmArea20); }

// A time source set in the driver state goes before the system clock. The result follows the C
// library's counting, months from 0 and years from 1900, which is why its users add 1 and 1900.
std::tm Today() {
  const auto& source = Driver().local_time;
  if (source) return source();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// Read and Write pass the result to Check, so an operation can list its steps without testing each
// one. TestNVM calls the functions underneath directly where it has to carry on after a failure.
void Read(IoObject& io, NvmRecord& record) { Check(ReadNVMDataInternal(io, record)); }

void Write(IoObject& io, const NvmRecord& record, std::uint16_t qualifier) {
  Check(WriteNVMDataWithQualifier(io, record, qualifier));
}

// The QE record InitializeNVM writes on models that keep one.
QeRecord BuildQeRecord(const std::tm& today, const std::string& serial, const std::uint8_t* inquiry) {
  QeRecord record{};
  // The same date goes in twice, at 12 and at 16, as month, day and a two-digit year: a tm_year of
  // 124 is 2024 and is stored as 24.
  for (const std::size_t at : {std::size_t{12}, std::size_t{16}}) {
    record[at] = static_cast<std::uint8_t>(today.tm_mon + 1);
    record[at + 1] = static_cast<std::uint8_t>(today.tm_mday);
    record[at + 2] = static_cast<std::uint8_t>((today.tm_year + 1900) % 100);
  }
  // Fourteen characters end at byte 38, just short of the number at 40 that the byte-order
  // conversion would swap. A longer serial is cut, a shorter one is followed by zeros.
  std::memcpy(record.data() + 25, serial.data(), std::min<std::size_t>(serial.size(), 14));
  // The length of the text at 104, which is copied without its terminator. The two must be changed
  // together.
  record[102] = 15;
  std::memcpy(record.data() + 104, "Quarrystone-Elm", 15);
  std::array<char, 16> product{};
  std::memcpy(product.data(), inquiry + 16, product.size());
  // Trailing blanks and zeros are turned into zeros and not counted: three letters and thirteen
  // spaces give a length of 3, an all-blank field gives 0.
  std::size_t length = product.size();
  while (length > 0 && (product[length - 1] == ' ' || product[length - 1] == '\0')) product[--length] = '\0';
  record[128] = static_cast<std::uint8_t>(length);
  std::memcpy(record.data() + 130, product.data(), product.size());
  std::uint8_t sum = 0;
  // The sum of bytes 0 to 158, modulo 256, goes into the last byte, so every other field must be
  // in place first. The later conversion only reorders bytes within a number, so the sum still
  // holds on the wire.
  for (std::size_t i = 0; i < 159; ++i) sum = static_cast<std::uint8_t>(sum + record[i]);
  record[159] = sum;
  return record;
}

bool WriteQe(IoObject& io, const QeRecord& record) {
  QeRecord wire = record;
  QeToDeviceOrder(wire);
  DeviceLockScope lock(io);
  if (!lock.held()) throw IoFailure{lock.error()};
  return io.Send10(wire.data(), kQeRecordSize, kNvmWriteType, kQeQualifier);
}

// The size can be at most 4, the length of the zero array the span is taken from.
void WriteEndorserZeros(IoObject& io, std::uint32_t address, std::size_t size, std::uint16_t qualifier) {
  const std::array<std::uint8_t, 4> zeros{};
  Check(WriteEndorserNVRAMInternal(io, address, std::span(zeros).first(size), qualifier));
}

void WriteEndorserWord(IoObject& io, std::uint32_t address, std::uint16_t value) {
  std::array<std::uint8_t, 2> bytes{};
  WriteBigEndian16(bytes.data(), value);
  Check(WriteEndorserNVRAMInternal(io, address, bytes, kNvmArea20));
}

// Endorser NVRAM at manufacturing: counters cleared, the ink capacity, the
// serial and today's date. The first-use date is written as zeros.
void InitializeEndorserNvram(IoObject& io, const Identity& identity, const std::tm& today) {
  // The addresses here are the offsets that ReadEndorserNVMData decodes, so a change on one side
  // needs the same on the other. Each value is a packet of its own; if one fails, those before it
  // stay written.
  WriteEndorserZeros(io, 10, 4, kNvmArea18);
  WriteEndorserZeros(io, 14, 4, kNvmArea18);
  std::array<std::uint8_t, 4> capacity{};
  WriteBigEndian32(capacity.data(), kEndorserInkCapacity);
  Check(WriteEndorserNVRAMInternal(io, 18, capacity, kNvmArea18));
  for (const std::uint32_t address : {42u, 44u, 46u}) WriteEndorserZeros(io, address, 2, kNvmArea20);
  // The whole serial field is sent, padding included, so nothing of an older and longer serial
  // remains.
  Check(WriteEndorserNVRAMInternal(io, 80, std::span(identity).subspan(kIdentitySerial, kNvmSerialSize),
                                   kNvmArea20));
  WriteEndorserWord(io, 104, static_cast<std::uint16_t>(today.tm_mon + 1));
  WriteEndorserWord(io, 106, static_cast<std::uint16_t>(today.tm_mday));
  WriteEndorserWord(io, 108, static_cast<std::uint16_t>(today.tm_year + 1900));
}

}  // namespace

namespace api {

int ReadNVMData(std::uint8_t* record) {
  // Done before the operation starts, so the caller sees zeros and not old data when the read
  // fails or is skipped.
  if (record != nullptr) std::memset(record, 0, kNvmRecordSize);
  return RunDeviceOperation("ReadNVMData", {}, [&](CurrentDevice& d) {
    if (record == nullptr) Refuse();
    // This operation asks for its feature after taking the lock.
    if (d.model.IsFeatureSupported(feature::kNoNvm)) {
      DebugPrint(kLogLevelCalls, "Current scanner can not receieve ReadNVMData. Skip this command.");
      // Counts as success: on a model without NVM the caller gets a zeroed record and no error.
      return true;
    }
    NvmRecord read{};
    Read(d.io, read);
    std::memcpy(record, read.data(), read.size());
    return true;
  });
}

int WriteNVMData(const std::uint8_t* record) {
  FrameOptions options;
  // WriteNVMDataWithQualifier takes the device lock itself, so the frame goes without one.
  options.lock = false;
  return RunDeviceOperation("WriteNVMData", options, [&](CurrentDevice& d) {
    // The feature comes before the null check here, so a null record is not refused on a model
    // that skips the command. ReadNVMData tests in the other order.
    if (d.model.IsFeatureSupported(feature::kNoNvm)) {
      DebugPrint(kLogLevelCalls, "Current scanner can not receieve WriteNVMData. Skip this command.");
      return true;
    }
    if (record == nullptr) Refuse();
    NvmRecord copy{};
    std::memcpy(copy.data(), record, copy.size());
    // Models without the feature get 0, not an area code as from NvmWriteQualifier.
    Write(d.io, copy, d.model.IsFeatureSupported(feature::kNvmQualifier2) ? 2 : 0);
    return true;
  });
}

// Saves the record, writes it back with a known pattern in six words, reads it again and compares,
// then restores the saved one. The outcome is reported only after the restore has been tried.
int TestNVM() {
  return RunDeviceOperation("TestNVM", {}, [](CurrentDevice& d) {
    const std::uint16_t qualifier = MaintenanceQualifier(d.model);
    NvmRecord saved{};
    Read(d.io, saved);
    // From here the saved record goes back whatever happens, and a failed
    // restore fails the test: the record may be left corrupted.
    bool same = false;
    bool exchanged = false;
    NvmRecord test = saved;
    for (std::size_t i = 0; i < kTestWords; ++i) {
      // The words from kBornMonth on become 1, 2, 3 up to 6; the rest of the record keeps its
      // saved values.
      SetNvmWord(test, nvm_offset::kBornMonth + 2 * i, static_cast<std::uint16_t>(i + 1));
    }
    NvmRecord back{};
    // If the write fails, the read is skipped and `exchanged` stays false, which separates a
    // failed transfer from a wrong value.
    if (WriteNVMDataWithQualifier(d.io, test, qualifier) && ReadNVMDataInternal(d.io, back)) {
      exchanged = true;
      // Only the twelve changed bytes are compared, so a difference elsewhere in the record does
      // not fail the test.
      same = std::memcmp(back.data() + nvm_offset::kBornMonth, test.data() + nvm_offset::kBornMonth,
                         2 * kTestWords) == 0;
    }
    // Taken before the restore, whose own commands could replace the code of the step that failed.
    const ErrorCode test_error = d.io.GetErrorCode();
    Write(d.io, saved, qualifier);
    // A failed restore has already left through Write. What remains is a failed exchange, reported
    // with its saved code if there is one, and after it a mismatch.
    if (!exchanged) throw IoFailure{test_error != kErrorNone ? test_error : kErrorUnknown};
    if (!same) throw IoFailure{kErrorUnknown};
    return true;
  });
}

// Builds a new record instead of editing the old one: anything not set below becomes zero. The
// current record is read only for its edge corrections.
int InitializeNVM(const std::uint8_t* identity) {
  return RunDeviceOperation("InitializeNVM", {}, [&](CurrentDevice& d) {
    const Identity id = ReadIdentity(identity);
    const std::uint16_t qualifier = MaintenanceQualifier(d.model);
    NvmRecord current{};
    Read(d.io, current);
    const std::tm today = Today();
    NvmRecord fresh{};
    // The edge corrections belong to the individual unit and cannot be worked out again here, so
    // they are carried over.
    std::memcpy(fresh.data() + nvm_offset::kLeadingEdgeFletbed, current.data() + nvm_offset::kLeadingEdgeFletbed,
                2 * kNvmEdgeWords);
    SetNvmWord(fresh, nvm_offset::kBornMonth, static_cast<std::uint16_t>(today.tm_mon + 1));
    SetNvmWord(fresh, nvm_offset::kBornMonth + 2, static_cast<std::uint16_t>(today.tm_mday));
    SetNvmWord(fresh, nvm_offset::kBornMonth + 4, static_cast<std::uint16_t>(today.tm_year + 1900));
    // The field is copied whole. If the identity's serial fills it without a zero byte,
    // WriteNVMDataWithQualifier refuses the record and nothing is sent.
    std::memcpy(fresh.data() + nvm_offset::kSerial, id.data() + kIdentitySerial, kNvmSerialSize);
    fresh[nvm_offset::kCcdType] = id[kIdentityCcdType];
    fresh[nvm_offset::kFunctionCode] = id[kIdentityFunctionCode];
    // The feature decides first; the inquiry bit is asked only without it. With neither, both
    // times stay 0 from the empty record.
    if (d.model.IsFeatureSupported(feature::kShortPowerTimes)) {
      SetNvmWord(fresh, nvm_offset::kPowerSavingTime, 14);
      SetNvmWord(fresh, nvm_offset::kPowerOffTime, 120);
    } else if ((Driver().device.inquiry[kPowerTimesByte] & 0x04) != 0) {
      SetNvmWord(fresh, nvm_offset::kPowerSavingTime, 15);
      SetNvmWord(fresh, nvm_offset::kPowerOffTime, 240);
    }
    // The NVM record goes first and the extra records follow. A failure in a later one does not
    // undo this write.
    Write(d.io, fresh, qualifier);
    if (EndorserAttached(d.io)) InitializeEndorserNvram(d.io, id, today);
    if (d.model.IsFeatureSupported(feature::kQeRecord)) {
      Check(WriteQe(d.io, BuildQeRecord(today, IdentitySerial(id), Driver().device.inquiry.data())));
    }
    return true;
  });
}

int CheckNVMData(const std::uint8_t* identity) {
  return RunDeviceOperation("CheckNVMData", {}, [&](CurrentDevice& d) {
    const Identity id = ReadIdentity(identity);
    NvmRecord current{};
    Read(d.io, current);
    // The serials are compared as texts, so bytes behind the terminator do not matter. A mismatch
    // gives the same unknown error as a failed TestNVM comparison.
    if (IdentitySerial(id) != NvmSerialText(current)) throw IoFailure{kErrorUnknown};
    return true;
  });
}

int SendEdgeData(const std::uint8_t* edges, std::uint8_t scan_method) {
  return RunDeviceOperation("SendEdgeData", {}, [&](CurrentDevice& d) {
    if (edges == nullptr) Refuse();
    static constexpr const char* kNames[] = {"ADFFlatbedLeading", "ADFFlatbedSide", "ADFLeading",
                                              "ADFReverseLeading", "ADFSide",          "ADFReverseSide"};
    DebugPrint(kLogLevelCalls, "SendEdgeData : ScanMethod = %i", scan_method);
    std::array<std::int16_t, 6> edge{};
    // Reads twelve bytes whatever the caller provides, as six signed values in host order. The
    // copy avoids relying on the pointer's alignment.
    std::memcpy(edge.data(), edges, sizeof edge);
    for (std::size_t i = 0; i < edge.size(); ++i) {
      DebugPrint(kLogLevelCalls, "SendEdgeData : EdgeData.%s = %i", kNames[i], edge[i]);
    }
    // Which pair of the record the method's corrections go to.
    std::size_t offset = 0;
    std::int16_t leading = 0;
    std::int16_t side = 0;
    // The input lists both ADF leading values before both side values, so a pair is not adjacent
    // there: method 1 takes entries 2 and 4, method 5 takes 3 and 5. An unknown method is refused
    // before the device is touched.
    switch (scan_method) {
      case 0: offset = 16; leading = edge[0]; side = edge[1]; break;
      case 1: offset = 20; leading = edge[2]; side = edge[4]; break;
      case 5: offset = 24; leading = edge[3]; side = edge[5]; break;
      default: Refuse();
    }
    NvmRecord current{};
    Read(d.io, current);
    // The cast keeps the bit pattern of a negative correction: -3 is stored as 0xFFFD. The side
    // value takes the next word, so method 1 fills offsets 20 and 22.
    SetNvmWord(current, offset, static_cast<std::uint16_t>(leading));
    SetNvmWord(current, offset + 2, static_cast<std::uint16_t>(side));
    // Everything but the two words goes back as it was read, so the other methods' corrections are
    // kept.
    Write(d.io, current, MaintenanceQualifier(d.model));
    if (d.model.IsFeatureSupported(feature::kEdgeTestUnitReady)) Check(d.io.TestUnitReady(1));
    return true;
  });
}

int ReadQENVMData(std::uint8_t* record) {
  return RunDeviceOperation("ReadQENVMData", {}, [&](CurrentDevice& d) {
    // On a model without the QE record this succeeds and leaves the caller's buffer as it was;
    // unlike ReadNVMData, nothing is zeroed beforehand.
    if (!d.model.IsFeatureSupported(feature::kQeRecord)) return true;
    if (record == nullptr) Refuse();
    QeRecord read{};
    Check(d.io.Read10(read.data(), kQeRecordSize, kNvmReadType, kQeQualifier, 0));
    QeToHostOrder(read);
    std::memcpy(record, read.data(), read.size());
    return true;
  });
}

int WriteQENVMData(const std::uint8_t* record) {
  return RunDeviceOperation("WriteQENVMData", {}, [&](CurrentDevice& d) {
    if (!d.model.IsFeatureSupported(feature::kQeRecord)) return true;
    if (record == nullptr) Refuse();
    QeRecord copy{};
    // The record is written as the caller gives it. The check byte at 159 is not worked out again
    // here, so a caller who changes a field has to update it.
    std::memcpy(copy.data(), record, copy.size());
    Check(WriteQe(d.io, copy));
    return true;
  });
}

int ReadEndorserNVMData(std::uint8_t* record) {
  if (record != nullptr) std::memset(record, 0, kEndorserNvramSize);
  return RunDeviceOperation("ReadEndorserNVMData", {}, [&](CurrentDevice& d) {
    if (record == nullptr) Refuse();
    // The endorser channel: the READ(10) block, then room for the reply.
    std::array<std::uint8_t, kCommandBlockSize + kEndorserNvramSize> exchange{};
    // The size sits in the low byte of the READ(10) length, where 128 still fits.
    const CommandBlock block{scsi_opcode::kRead10, 0, kNvmReadType, 0, 0, 0, 0, 0, kEndorserNvramSize, 0};
    std::copy(block.begin(), block.end(), exchange.begin());
    // Command and reply share one buffer: the hook is given the block with room behind it, and the
    // reply is read from that room.
    if (d.io.CallTransportHook(TransportHook::k25, exchange) == 0) throw IoFailure{kErrorSystem};
    const std::uint8_t* nvram = exchange.data() + kCommandBlockSize;
    // The raw copy comes first, and then the numbers are overwritten one by one. They are taken
    // from the exchange buffer, which stays big-endian, so the log lines below can decode from it
    // too.
    std::memcpy(record, nvram, kEndorserNvramSize);
    // The numbers to host order.
    for (const std::size_t at : {10, 14, 18}) {
      const std::uint32_t value = ReadBigEndian32(nvram + at);
      std::memcpy(record + at, &value, 4);
    }
    for (const std::size_t at : {42, 44, 46, 48, 50, 52, 104, 106, 108}) {
      const std::uint16_t value = ReadBigEndian16(nvram + at);
      std::memcpy(record + at, &value, 2);
    }
    DebugPrint(kLogLevelCalls, "Roller Count = %d", static_cast<int>(ReadBigEndian32(nvram + 10)));
    DebugPrint(kLogLevelCalls, "Inkjet Count = %d", static_cast<int>(ReadBigEndian32(nvram + 14)));
    DebugPrint(kLogLevelCalls, "Ink Cartidge capacity = %d", static_cast<int>(ReadBigEndian32(nvram + 18)));
    DebugPrint(kLogLevelCalls, "1st month = %d", ReadBigEndian16(nvram + 42));
    DebugPrint(kLogLevelCalls, "1st day = %d", ReadBigEndian16(nvram + 44));
    DebugPrint(kLogLevelCalls, "1st year = %d", ReadBigEndian16(nvram + 46));
    const auto* serial = reinterpret_cast<const char*>(nvram + 80);
    // The serial may fill its field without a terminator, so the length is bounded both in the
    // search and in the format.
    DebugPrint(kLogLevelCalls, "SN = %.*s", static_cast<int>(strnlen(serial, kNvmSerialSize)), serial);
    DebugPrint(kLogLevelCalls, "Born month = %d", ReadBigEndian16(nvram + 104));
    DebugPrint(kLogLevelCalls, "Born day = %d", ReadBigEndian16(nvram + 106));
    DebugPrint(kLogLevelCalls, "Born year = %d", ReadBigEndian16(nvram + 108));
    return true;
  });
}

}  // namespace api

}  // namespace oem
