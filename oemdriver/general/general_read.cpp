// GeneralOperation's read side: values built from what the library holds,
// values read with a command of their own, and the generic tagged read.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/export_frame.h"
#include "oemdriver/general/general_api.h"
#include "oemdriver/general/general_operation.h"
#include "oemdriver/general/locked_io.h"

namespace oem {

namespace {

// Answers a tagged read from one of three sources: the stored INQUIRY bytes and library stores, a
// locked read with a type of its own, or the generic read with the tag as qualifier. GeneralRead
// zeroes the caller's buffer, then Reader::Run picks the source by tag. Values built here go
// through Out, which cuts them to the caller's size, so a short or absent value leaves zeros
// behind it. A failed read of its own type leaves the result at 1, while a failed generic read
// records its status and gives 0.
constexpr std::uint8_t kGenericType = 0xD2;
constexpr std::uint8_t kPaperHandlingType = 0xAC;
constexpr std::uint8_t kCalibrationInfoType = 0xAD;
constexpr std::uint8_t kNumberedEntryType = 0xB3;
constexpr std::uint8_t kImprintType = 0x6E;
constexpr std::size_t kEntryRecord = 33;
constexpr std::size_t kEntryBlock = 32;
constexpr std::size_t kImprintBlock = 260;

using Bytes = std::vector<std::uint8_t>;

// Copied in host byte order, so the caller can read the result as a native integer without a swap.
Bytes Word(std::uint16_t value) {
  Bytes b(2);
  std::memcpy(b.data(), &value, 2);
  return b;
}

Bytes Long(std::uint32_t value) {
  Bytes b(4);
  std::memcpy(b.data(), &value, 4);
  return b;
}

// A text field without its trailing blanks, at most `limit` characters, NUL-terminated.
Bytes TrimmedText(const std::uint8_t* field, std::size_t width, std::size_t limit) {
  // NULs count as blanks too. A 16-byte field holding "ABC" and 13 spaces comes down to length 3
  // and yields 4 bytes with the terminator.
  std::size_t length = width;
  while (length > 0 && (field[length - 1] == ' ' || field[length - 1] == 0)) --length;
  // An all-blank field gives no bytes at all, and the zeroed buffer then reads as an empty string.
  if (length == 0) return {};
  Bytes text(field, field + std::min(length, limit));
  text.push_back(0);
  return text;
}

class Reader {
 public:
  // Holds references to the device and request and a pointer into the driver's INQUIRY data, so a
  // Reader must not outlive the call that made it.
  Reader(CurrentDevice& d, const GeneralRequest& r) : d_(d), r_(r), inquiry_(Driver().device.inquiry.data()) {}

  // Two INQUIRY bytes, high byte first: 0x02 0x58 gives 600.
  std::uint16_t BE(std::size_t at) const { return static_cast<std::uint16_t>(inquiry_[at] << 8 | inquiry_[at + 1]); }
  bool Bit(std::size_t at, std::uint8_t mask) const { return (inquiry_[at] & mask) != 0; }
  std::uint8_t Byte(std::size_t at) const { return inquiry_[at]; }

  // Writes at most the caller's size. The zero check keeps memcpy away from a null buffer, which a
  // request of size 0 may carry.
  void Out(const Bytes& value) const {
    const std::size_t n = std::min(value.size(), r_.size);
    if (n != 0) std::memcpy(r_.bytes, value.data(), n);
  }

  // Device-or-local: the device's value when INQUIRY byte 128 bit 3 says it
  // keeps one, else the local value.
  void DeviceOrLocal(const Bytes& local) const {
    if (Bit(128, 0x08)) {
      // If this read fails it throws, so the local value does not stand in for a device value that
      // could not be read.
      GenericRead();
    } else {
      Out(local);
    }
  }

  // READ(10) type 0xD2 with the tag as qualifier; a failure is reported.
  void GenericRead() const {
    if (r_.size == 0) return;
    StatusPair failure;
    if (!LockedRead(d_.io, r_.bytes, static_cast<std::uint32_t>(r_.size), kGenericType, r_.tag, &failure)) {
      // The status must be recorded before the throw, because the handlers of GeneralFailure only
      // turn it into a 0 result.
      Driver().SetStatus(failure);
      throw GeneralFailure{};
    }
    SwapGeneralElements(r_.bytes, r_.size, r_.data_type);
  }

  // A locked read of its own: the bytes, or nothing when it failed.
  std::optional<Bytes> Locked(std::size_t length, std::uint8_t type, std::uint16_t qualifier) const {
    Bytes b(length);
    // No failure pair is asked for, so the driver's status stays as it was and the caller chooses
    // what to report.
    if (!LockedRead(d_.io, b.data(), static_cast<std::uint32_t>(length), type, qualifier)) return std::nullopt;
    return b;
  }

  // Builds the layout SendNumberedEntries takes back: a 32-bit byte count, then 33-byte records.
  // Three entries give a count of 99 and 103 bytes in all; the count leaves out its own 4 bytes.
  void NumberedEntries() const {
    const std::uint32_t entries = Byte(kEntryCountByte);
    Bytes out = Long(static_cast<std::uint32_t>(kEntryRecord * entries));
    for (std::uint32_t i = 0; i < entries; ++i) {
      // A failed block read leaves this record all zero, number included, so the later records
      // keep their places.
      Bytes record(kEntryRecord, 0);
      if (const auto block = Locked(kEntryBlock, kNumberedEntryType, static_cast<std::uint16_t>(i))) {
        // Record numbers start at 1 while the command's qualifier starts at 0. The block's first
        // two bytes change places here, and the send side changes them back.
        record[0] = static_cast<std::uint8_t>(i + 1);
        record[1] = (*block)[1];
        record[2] = (*block)[0];
        record[3] = (*block)[2];
        record[4] = (*block)[3];
        record[5] = (*block)[4];
      }
      out.insert(out.end(), record.begin(), record.end());
    }
    Out(out);
  }

  // An imprint block of 260 bytes: its first word and (byte 3 / 2) words from byte 6 to host order.
  static void ImprintToHost(std::uint8_t* block) {
    SwapGeneralElements(block, 2, 3);
    // An odd byte 3 is rounded down to whole words: 7 gives 3 words, bytes 6 to 11. The largest
    // value, 255, gives 254 bytes and ends exactly at byte 260.
    SwapGeneralElements(block + 6, (block[3] / 2) * 2u, 3);
  }

  void Imprint() const {
    // Without this INQUIRY bit no command is sent; the buffer stays zero and the read still counts
    // as done.
    if (!Bit(159, 0x10)) return;
    if (r_.tag == 51) {
      if (auto b = Locked(16, kImprintType, 0)) {
        // Only the leading 32-bit value and the word after it are swapped; bytes 6 to 15 are
        // passed on as received.
        SwapGeneralElements(b->data(), 4, 4);
        SwapGeneralElements(b->data() + 4, 2, 3);
        Out(*b);
      }
    } else if (r_.tag == 52) {
      if (auto b = Locked(kImprintBlock, kImprintType, 1)) {
        ImprintToHost(b->data());
        Out(*b);
      }
    } else {
      // Tag 53 reads several blocks at once. Only whole blocks are accepted, such as 520 bytes for
      // two, so the conversion below cannot run past the end.
      if (r_.size % kImprintBlock != 0) throw GeneralFailure{};
      if (auto b = Locked(r_.size, kImprintType, 2)) {
        for (std::size_t at = 0; at < b->size(); at += kImprintBlock) ImprintToHost(b->data() + at);
        Out(*b);
      }
    }
  }

  void Run() const {
    // Fallbacks for tags 1 to 8, used where the tag has no INQUIRY word or that word is 0. With
    // the bit set, a word of 300 gives 300 and a word of 0 gives 120.
    const std::uint16_t a = Bit(94, 0x04) ? 120 : 0;
    const std::uint16_t b = Bit(128, 0x10) ? 120 : 0;
    GeneralStores& stores = Driver().general;
    const std::uint16_t tag = r_.tag;
    switch (tag) {
      case 1: DeviceOrLocal(Word(BE(138) != 0 ? BE(138) : a)); break;
      case 3: DeviceOrLocal(Word(BE(134) != 0 ? BE(134) : a)); break;
      case 2: case 4: DeviceOrLocal(Word(a)); break;
      case 5: DeviceOrLocal(Word(BE(140) != 0 ? BE(140) : b)); break;
      case 7: DeviceOrLocal(Word(BE(136) != 0 ? BE(136) : b)); break;
      case 6: case 8: DeviceOrLocal(Word(b)); break;
      case 10: Out(TrimmedText(inquiry_ + 16, 16, 15)); break;
      case 11: {
        // A 24-bit big-endian number from bytes 130 to 132: 01 11 70 gives 70000.
        const std::uint32_t limit = static_cast<std::uint32_t>(Byte(130)) << 16 | BE(131);
        // The limit is reported only if the word at 87 is below it and not 0xFFFF; otherwise the
        // device is asked, or 0 returned.
        if (BE(87) != 0xFFFF && BE(87) < limit) {
          Out(Long(limit));
        } else {
          DeviceOrLocal(Long(0));
        }
        break;
      }
      case 12: Out({0}); break;  // no accessory on USB
      case 13: Out(Word(BE(144))); break;
      case 14: Out({Byte(146)}); break;
      case 15: case 18: Out({0}); break;  // no endorser on USB
      case 16: case 17: case 22: case 23: break;  // the endorser's inquiry: none on USB
      case 19: Out(Word(BE(151))); break;
      // The masked bits keep their positions, here and in the similar cases below, so a set flag
      // reads as its mask value and not as 1.
      case 21: Out({static_cast<std::uint8_t>(Byte(156) & 0x60)}); break;
      case 24: Out({static_cast<std::uint8_t>(Byte(155) & 0x3C)}); break;
      case 26: Out({static_cast<std::uint8_t>(Byte(155) & 0x80)}); break;
      case 25: {
        const auto value = Locked(1, kPaperHandlingType, 0x0A0D);
        Out(value ? *value : Bytes{0});
        break;
      }
      case 27: {
        const auto info = Locked(64, kCalibrationInfoType, 0x0A0D);
        // Eight bytes, 17 to 24 of the 64-byte block.
        if (info) Out(Bytes(info->begin() + 17, info->begin() + 25));
        break;
      }
      case 30: Out({static_cast<std::uint8_t>(Byte(157) & 0x20)}); break;
      case 37: Out({static_cast<std::uint8_t>(Byte(157) & 0x08)}); break;
      case 38: Out({static_cast<std::uint8_t>(Byte(157) & 0x02)}); break;
      case 39: NumberedEntries(); break;
      case 40: Out({static_cast<std::uint8_t>(Byte(158) & 0x80)}); break;
      // Reading this tag uses up an angle, even when the caller's size is 0. An empty queue gives
      // 0xFFFF.
      case 50: Out(Word(stores.skew_angles.TakeOldest())); break;
      case 51: case 52: case 53: Imprint(); break;
      case 54: case 56:
        if (Bit(159, 0x02)) {
          // Tags 54 and 55 share type 0x51, tags 56 and 57 type 0x50. The even tag reads one
          // big-endian word with qualifier 0, the odd one the data with qualifier 1.
          const auto value = Locked(2, tag == 54 ? 0x51 : 0x50, 0);
          Out(Word(value ? static_cast<std::uint16_t>((*value)[0] << 8 | (*value)[1]) : 0));
        }
        break;
      case 55: case 57:
        if (Bit(159, 0x02) && r_.size != 0) {
          // These bytes are handed over as received; the request's data type causes no swap.
          if (const auto value = Locked(r_.size, tag == 55 ? 0x51 : 0x50, 1)) Out(*value);
        }
        break;
      case 67: DeviceOrLocal({static_cast<std::uint8_t>(Byte(161) & 0x07)}); break;
      case 68: DeviceOrLocal({static_cast<std::uint8_t>(Byte(161) & 0xF8)}); break;
      case 90: DeviceOrLocal({static_cast<std::uint8_t>(Byte(164) & 0x10)}); break;
      case 91:
        if (Bit(164, 0x10)) {
          if (r_.size != 0) {
            if (const auto value = Locked(r_.size, kCalibrationInfoType, 6)) Out(*value);
          }
        } else {
          DeviceOrLocal(Bytes(3, 0));
        }
        break;
      case 92:
        // Both bits, 0x40 and 0x01, must be set; one alone takes the other branch. The send side
        // tests the same pair for tag 0x402A.
        if ((Byte(161) & 0x41) == 0x41) {
          if (r_.size != 0) {
            if (const auto value = Locked(r_.size, kCalibrationInfoType, 7)) Out(*value);
          }
        } else {
          DeviceOrLocal(Bytes(1, 0));
        }
        break;
      case 0x4001: case 0x4002: case 0x4003: case 0x4004: case 0x4005:
      case 0x4006: case 0x4007: case 0x4008: case 0x4009: case 0x400A:
        // The result is used unchecked because these ten case labels are exactly the tags
        // JpegTables knows. A label added here needs a table there.
        Out(*stores.jpeg.Read(tag));
        break;
      case 0x400B: Out({stores.micr_enable.load()}); break;
      // An unknown tag goes to the device if it keeps values; if not, nothing is written and the
      // read succeeds with zeros.
      default: DeviceOrLocal({}); break;
    }
  }

 private:
  CurrentDevice& d_;
  const GeneralRequest& r_;
  const std::uint8_t* inquiry_;
};

}  // namespace

int GeneralRead(CurrentDevice& d, const GeneralRequest& r) {
  DebugPrint(kLogLevelCalls, "=> GeneralRead");
  // Must come before Run, since many of its paths write fewer bytes than asked for, or none.
  if (r.size != 0) std::memset(r.bytes, 0, r.size);
  int result = 1;
  try {
    Reader(d, r).Run();
  } catch (const GeneralFailure&) {
    result = 0;
  }
  DebugPrint(kLogLevelCalls, "<= GeneralRead");
  return result;
}

}  // namespace oem
