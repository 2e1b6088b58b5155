// Parsing and writing device strings, describing identities and matching
// them against enumerated records.
#include "oemdriver/devices/device_identity.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace oem {

namespace record_fields {

namespace {
// Reads a fixed-width field up to its first NUL. A text that fills the whole width has no NUL and
// is returned in full, so the search must stop at the width. The caller must keep offset plus
// width inside the record.
std::string TextAt(const FullDeviceRecord& record, std::size_t offset, std::size_t width) {
  const auto* begin = record.bytes().data() + offset;
  return std::string(begin, std::find(begin, begin + width, std::uint8_t{0}));
}
}  // namespace

std::string Text1(const FullDeviceRecord& record) { return TextAt(record, kText1, kIdentityText1Size); }
std::string Text2(const FullDeviceRecord& record) { return TextAt(record, kText2, kIdentityText2Size); }

// Words are stored low byte first: bytes 0x90, 0x1F read as 0x1F90, which is 8080.
std::uint16_t Word(const FullDeviceRecord& record, std::size_t offset) {
  const auto& b = record.bytes();
  return static_cast<std::uint16_t>(b[offset] | (b[offset + 1] << 8));
}

// The field is zeroed first so that a shorter text leaves no tail of a longer earlier one. A text
// of the full width or more is cut and stored without a NUL, which TextAt allows for.
void SetText(FullDeviceRecord& record, std::size_t offset, std::size_t width, std::string_view text) {
  auto& b = record.bytes();
  std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(offset), width, 0);
  std::memcpy(b.data() + offset, text.data(), std::min(text.size(), width));
}

void SetWord(FullDeviceRecord& record, std::size_t offset, std::uint16_t value) {
  record.bytes()[offset] = static_cast<std::uint8_t>(value);
  record.bytes()[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace record_fields

namespace {

constexpr std::size_t kMaxDeviceStringRead = 256;

// The result has at least one field, even for empty text, so the parser can read field 0
// unchecked. Empty fields keep their place: "usb::" gives "usb", "" and "".
std::vector<std::string> SplitFields(std::string_view text) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = text.find(':', start);
    fields.emplace_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return fields;
}

// A field cut to its width less the terminating NUL.
std::string Bounded(const std::vector<std::string>& fields, std::size_t index, std::size_t width) {
  if (index >= fields.size()) return {};
  return fields[index].substr(0, width - 1);
}

// A 16-bit id in C notation; anything else is refused rather than wrapped,
// so "0x1E7A2" or "-0x185E" never select the scanner of another id.
std::uint16_t Number(const std::vector<std::string>& fields, std::size_t index, bool& well_formed) {
  // An empty or missing field is 0 and leaves the flag alone. The flag is only cleared here, never
  // set, so one bad field is not hidden by a good one after it.
  if (index >= fields.size() || fields[index].empty()) return 0;
  const std::string& text = fields[index];
  // strtoull would skip leading spaces and accept a sign, turning "-1" into a huge value, so the
  // first character has to be a digit.
  if (!std::isdigit(static_cast<unsigned char>(text[0]))) {
    well_formed = false;
    return 0;
  }
  // strtoull reports overflow through errno but does not reset it on success, so an older error
  // would otherwise refuse a good number.
  errno = 0;
  char* end = nullptr;
  // Base 0 picks the notation from the prefix: "0x4DD", "1245" and "02335" all give 1245. For a
  // bare "0x" parsing stops at the x, and the check of the end pointer refuses it.
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > 0xFFFF) {
    well_formed = false;
    return 0;
  }
  return static_cast<std::uint16_t>(value);
}

// Used for kind names and text fields. Serials do not go through here and are compared exactly.
bool Same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Output beyond 511 characters is cut. The values go to a C variadic function, so strings must be
// passed as c_str() and the types must fit the format.
std::string Format(const char* format, auto... values) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, values...);
  return buffer;
}

}  // namespace

DeviceIdentity ParseDeviceString(std::string_view text) {
  text = text.substr(0, std::min(text.size(), kMaxDeviceStringRead));
  // A fixed-size buffer passed whole, with NUL padding, reads the same as the C string in it.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  const std::vector<std::string> f = SplitFields(text);
  DeviceIdentity id;
  const std::string& kind = f[0];
  if (Same(kind, "usb")) {
    id.kind = kDeviceKindUsb;
    id.ids[0] = Number(f, 1, id.well_formed);
    id.ids[1] = Number(f, 2, id.well_formed);
    id.serial = Bounded(f, 3, kIdentitySerialSize);
  } else if (Same(kind, "scsi")) {
    id.kind = kDeviceKindScsi;
    id.text1 = Bounded(f, 1, kIdentityText1Size);
    id.text2 = Bounded(f, 2, kIdentityText2Size);
    id.serial = Bounded(f, 3, kIdentitySerialSize);
  } else if (Same(kind, "tcpip")) {
    // Fields 1 and 2, where WriteDeviceString puts the address and the port, are skipped, so they
    // play no part in matching.
    id.kind = kDeviceKindTcpIp;
    id.text1 = Bounded(f, 3, kIdentityText1Size);
    id.text2 = Bounded(f, 4, kIdentityText2Size);
    id.serial = Bounded(f, 5, kIdentitySerialSize);
  } else if (Same(kind, "dualusb")) {
    id.kind = kDeviceKindDualUsb;
    for (std::size_t i = 0; i < 4; ++i) id.ids[i] = Number(f, i + 1, id.well_formed);
    id.serial = Bounded(f, 5, kIdentitySerialSize);
  } else if (Same(kind, "virtual")) {
    // Field 1 is skipped; WriteDeviceString leaves it empty, hence the double colon in
    // "virtual::T1:T2".
    id.kind = kDeviceKindVirtual;
    id.text1 = Bounded(f, 2, kIdentityText1Size);
    id.text2 = Bounded(f, 3, kIdentityText2Size);
    id.serial = Bounded(f, 4, kIdentitySerialSize);
  } else {
    // For an unknown kind the first field is kept as the serial: "printer:x" gives the serial
    // "printer". MatchesRecord accepts no record for this kind.
    id.kind = kDeviceKindNone;
    id.serial = Bounded(f, 0, kIdentitySerialSize);
  }
  return id;
}

std::string WriteDeviceString(const FullDeviceRecord& record) {
  using namespace record_fields;
  std::string text;
  switch (record.Kind()) {
    case kDeviceKindUsb:
      text = Format("usb:0x%04X:0x%04X", record.VendorId(), record.ProductId());
      break;
    case kDeviceKindScsi:
    // FireWire records are written with the scsi prefix. Parsing such a string gives the SCSI
    // kind, which MatchesRecord accepts for FireWire records too.
    case kDeviceKindFireWire:
      text = Format("scsi:%s:%s", Text1(record).c_str(), Text2(record).c_str());
      break;
    case kDeviceKindDualUsb:
      // The second ids sit at offsets 516 and 518, bytes that other kinds use for the port or for
      // text, so they have a meaning only under this kind.
      text = Format("dualusb:0x%04X:0x%04X:0x%04X:0x%04X", record.VendorId(), record.ProductId(),
                    Word(record, kSecondVendorId), Word(record, kSecondProductId));
      break;
    case kDeviceKindTcpIp: {
      const auto& b = record.bytes();
      // The address is stored with its last part first: bytes 4, 3, 2, 1 from offset 512 are
      // written as 1.2.3.4.
      text = Format("tcpip:%d.%d.%d.%d:%d:%s:%s", b[515], b[514], b[513], b[512], Word(record, kPort),
                    record.VendorText().c_str(), record.ProductText().c_str());
      break;
    }
    case kDeviceKindVirtual:
      text = Format("virtual::%s:%s", Text1(record).c_str(), Text2(record).c_str());
      break;
    default:
      text = "???";
      break;
  }
  const std::string serial = record.Serial();
  if (!serial.empty()) text += ":" + serial;
  // The string goes into a 256-byte field.
  if (text.size() >= kDeviceStringSize) text.resize(kDeviceStringSize - 1);
  return text;
}

std::string DescribeIdentity(const DeviceIdentity& identity) {
  switch (identity.kind) {
    case kDeviceKindNone: return "None";
    case kDeviceKindUsb: return Format("USB %04X:%04X", identity.ids[0], identity.ids[1]);
    case kDeviceKindScsi: return Format("SCSI %s %s", identity.text1.c_str(), identity.text2.c_str());
    case kDeviceKindFireWire: return Format("Firewire %s %s", identity.text1.c_str(), identity.text2.c_str());
    case kDeviceKindDualUsb:
      return Format("Dual USB %04X:%04X+%04X:%04X", identity.ids[0], identity.ids[1], identity.ids[2], identity.ids[3]);
    case kDeviceKindTcpIp: return Format("TCPIP %s %s", identity.text1.c_str(), identity.text2.c_str());
    case kDeviceKindVirtual: return Format("Virtual %s", identity.text1.c_str());
    default: return "???";
  }
}

bool NamesUnitWithoutSerial(std::string_view serial, std::int32_t handle) {
  // "6&EMU&0&2": the id the system makes up for a unit that reports no
  // serial, its last field the unit's place on the bus.
  const std::size_t amp = serial.rfind('&');
  // Without an '&', with nothing after the last one, or with a handle that is not positive, there
  // is no place to compare.
  if (amp == std::string_view::npos || amp + 1 >= serial.size() || handle <= 0) return false;
  const std::string_view place = serial.substr(amp + 1);
  if (!std::all_of(place.begin(), place.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  // Comparing as text means a long run of digits cannot overflow, and "02" does not name place 2.
  return place == std::to_string(handle);
}

// Serials are settled first, for all kinds alike, then the record's kind decides which fields
// count. An identity without a serial passes the serial checks for any unit, which is how rows of
// the supported-device table match whole models.
bool MatchesRecord(const DeviceIdentity& identity, const FullDeviceRecord& record) {
  using namespace record_fields;
  if (!identity.well_formed) return false;
  const std::string serial = record.Serial();
  if (!identity.serial.empty() && !serial.empty() && identity.serial != serial) return false;
  // A unit without a serial never stands in for a named one: it answers
  // only to the id made up for its own place.
  if (!identity.serial.empty() && serial.empty() && !NamesUnitWithoutSerial(identity.serial, record.Handle())) {
    return false;
  }
  switch (record.Kind()) {
    case kDeviceKindUsb:
      return identity.kind == kDeviceKindUsb && identity.ids[0] == record.VendorId() &&
             identity.ids[1] == record.ProductId();
    case kDeviceKindScsi:
    case kDeviceKindFireWire:
      // One equal text is enough: "scsi:vend:x" matches a record holding VEND and PROD.
      return (identity.kind == kDeviceKindScsi || identity.kind == kDeviceKindFireWire) &&
             (Same(identity.text1, Text1(record)) || Same(identity.text2, Text2(record)));
    case kDeviceKindDualUsb:
      return identity.kind == kDeviceKindDualUsb && identity.ids[0] == record.VendorId() &&
             identity.ids[1] == record.ProductId() && identity.ids[2] == Word(record, kSecondVendorId) &&
             identity.ids[3] == Word(record, kSecondProductId);
    case kDeviceKindTcpIp:
      // A virtual name can also pick a TCP/IP record. An empty first text accepts any vendor, and
      // the second text is not compared.
      return (identity.kind == kDeviceKindTcpIp || identity.kind == kDeviceKindVirtual) &&
             (identity.text1.empty() || Same(identity.text1, record.VendorText()));
    case kDeviceKindVirtual:
      return identity.kind == kDeviceKindVirtual && Same(identity.text1, Text1(record));
    default:
      return false;
  }
}

}  // namespace oem
