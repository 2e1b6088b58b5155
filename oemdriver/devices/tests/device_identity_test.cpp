// Device strings, identities, the matcher and the supported-device table, as tables of cases.
#include <gtest/gtest.h>

#include "oemdriver/devices/device_identity.h"
#include "oemdriver/devices/supported_devices.h"

namespace oem {
namespace {

// The handle is not set here; cases that depend on the unit's place on the bus set it themselves.
FullDeviceRecord UsbRecord(std::uint16_t vendor, std::uint16_t product, const std::string& serial) {
  FullDeviceRecord record;
  record.SetKind(kDeviceKindUsb);
  record.SetVendorId(vendor);
  record.SetProductId(product);
  record.SetSerial(serial);
  return record;
}

TEST(ParseDeviceString, Kinds) {
  struct Case {
    const char* text;
    std::uint32_t kind;
    std::array<std::uint16_t, 4> ids;
    const char* text1;
    const char* text2;
    const char* serial;
  };
  // 1245 is 0x04DD in decimal, so the second row has the same value in both ids. The tcpip row
  // shows the address and port being passed over, and the printer row shows an unknown kind name
  // landing in the serial.
  const Case cases[] = {
      {"usb:0xE7A2:0x04DD", kDeviceKindUsb, {0xE7A2, 0x04DD, 0, 0}, "", "", ""},
      {"USB:0X04dd:1245:AB12", kDeviceKindUsb, {0x04DD, 1245, 0, 0}, "", "", "AB12"},
      {"usb:0xe7a2:0x4dd:", kDeviceKindUsb, {0xE7A2, 0x04DD, 0, 0}, "", "", ""},
      {"usb", kDeviceKindUsb, {0, 0, 0, 0}, "", "", ""},
      {"scsi:VEND:PROD:S1", kDeviceKindScsi, {}, "VEND", "PROD", "S1"},
      {"tcpip:10.0.0.1:80:V:P:S2", kDeviceKindTcpIp, {}, "V", "P", "S2"},
      {"DualUsb:1:2:3:4:S3", kDeviceKindDualUsb, {1, 2, 3, 4}, "", "", "S3"},
      {"virtual::T1:T2:S4", kDeviceKindVirtual, {}, "T1", "T2", "S4"},
      {"printer:x", kDeviceKindNone, {}, "", "", "printer"},
      {"", kDeviceKindNone, {}, "", "", ""},
  };
  for (const Case& c : cases) {
    const DeviceIdentity id = ParseDeviceString(c.text);
    EXPECT_EQ(id.kind, c.kind) << c.text;
    EXPECT_EQ(id.ids, c.ids) << c.text;
    EXPECT_EQ(id.text1, c.text1) << c.text;
    EXPECT_EQ(id.text2, c.text2) << c.text;
    EXPECT_EQ(id.serial, c.serial) << c.text;
    // Parsing never fills in the name; only table rows carry a real one.
    EXPECT_EQ(id.name, "?");
  }
}

TEST(ParseDeviceString, NumberFieldsMustBeWhole16BitNumbers) {
  struct Case {
    const char* text;
    bool well_formed;
  };
  // 0xffff is the largest number accepted and 0x10000 the first refused. The twenty-digit number
  // overflows even 64 bits, and "0x" has no digits after its prefix. The scsi row stays well
  // formed because its fields are texts and are never read as numbers.
  const Case cases[] = {
      {"usb:0xE7A2:0x04DD:SN", true},  {"usb:0xffff:0", true},          {"usb", true},
      {"usb::", true},                 {"usb:0x10000:1", false},        {"usb:1:-1", false},
      {"usb:1:99999999999999999999", false}, {"usb:0x:1", false},      {"usb: 1:1", false},
      {"dualusb:1:2:3:0x1FFFF", false}, {"dualusb:1:2:3:4:SN", true},   {"scsi:-1:-2", true},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDeviceString(c.text).well_formed, c.well_formed) << c.text;
}

TEST(ParseDeviceString, LongFieldsAreCutToTheirWidths) {
  const std::string serial(400, 'S');
  // Two limits apply in turn: the 256-character read leaves 248 characters of the serial after
  // "usb:1:2:", then the field width cuts them to 127.
  const DeviceIdentity usb = ParseDeviceString("usb:1:2:" + serial);
  EXPECT_EQ(usb.serial.size(), 127u);
  // This string is exactly 256 characters long (5 + 50 + 1 + 200), so only the field widths
  // shorten it: 8 - 1 = 7 and 120 - 1 = 119.
  const DeviceIdentity scsi = ParseDeviceString("scsi:" + std::string(50, 'A') + ":" + std::string(200, 'B'));
  EXPECT_EQ(scsi.text1, std::string(7, 'A'));
  EXPECT_EQ(scsi.text2.size(), 119u);
}

TEST(WriteDeviceString, Kinds) {
  EXPECT_EQ(WriteDeviceString(UsbRecord(0xE7A2, 0x04DD, "")), "usb:0xE7A2:0x04DD");
  EXPECT_EQ(WriteDeviceString(UsbRecord(0xE7A2, 0x04DD, "D9X1")), "usb:0xE7A2:0x04DD:D9X1");

  FullDeviceRecord scsi;
  // A FireWire record is used on purpose to show that it is written under the scsi prefix.
  scsi.SetKind(kDeviceKindFireWire);
  record_fields::SetText(scsi, record_fields::kText1, 8, "T1");
  record_fields::SetText(scsi, record_fields::kText2, 120, "T2");
  EXPECT_EQ(WriteDeviceString(scsi), "scsi:T1:T2");

  FullDeviceRecord dual;
  dual.SetKind(kDeviceKindDualUsb);
  dual.SetVendorId(1);
  dual.SetProductId(2);
  record_fields::SetWord(dual, record_fields::kSecondVendorId, 3);
  record_fields::SetWord(dual, record_fields::kSecondProductId, 0xABCD);
  EXPECT_EQ(WriteDeviceString(dual), "dualusb:0x0001:0x0002:0x0003:0xABCD");

  FullDeviceRecord tcp;
  tcp.SetKind(kDeviceKindTcpIp);
  // The address is stored last part first, so these bytes must come out as 1.2.3.4.
  tcp.bytes()[512] = 4;
  tcp.bytes()[513] = 3;
  tcp.bytes()[514] = 2;
  tcp.bytes()[515] = 1;
  // 8080 is 0x1F90, stored as 0x90 and then 0x1F, right after the four address bytes.
  record_fields::SetWord(tcp, record_fields::kPort, 8080);
  tcp.SetVendorText("V");
  tcp.SetProductText("P");
  EXPECT_EQ(WriteDeviceString(tcp), "tcpip:1.2.3.4:8080:V:P");

  FullDeviceRecord other;
  other.SetKind(99);
  other.SetSerial("S");
  EXPECT_EQ(WriteDeviceString(other), "???:S");
}

TEST(DeviceStrings, UsbRoundTrip) {
  const FullDeviceRecord record = UsbRecord(0xE7A2, 0x04DD, "D9XEMU00001");
  // Only the match is checked, not equality of all fields, since the device string carries just
  // the kind, the ids and the serial.
  EXPECT_TRUE(MatchesRecord(ParseDeviceString(WriteDeviceString(record)), record));
}

TEST(MatchesRecord, UsbCases) {
  struct Case {
    const char* name;
    const char* record_serial;
    bool matches;
  };
  // The record is 0xE7A2:0x04DD throughout. 0x1E7A2 and -0x185E both have 0xE7A2 as their low 16
  // bits, so these rows would match if numbers were wrapped instead of refused. In the last two
  // rows 59298 and 0163642 are 0xE7A2, and 1245 and 02335 are 0x04DD.
  const Case cases[] = {
      {"USB:0x4dd:1245", "", false},  // ids swapped: vendor 0x4DD, product 0x4DD
      {"usb:0xe7a2:0x4dd", "ANY", true},
      {"usb:0xE7A2:0x04DD:ZZ", "ZZ", true},
      {"usb:0xE7A2:0x04DD:ZZ", "", false},  // a unit without a serial never stands in
      {"usb:0xE7A2:0x04DD:ZZ", "YY", false},
      {"usb:0xE7A2:0x04DD:zz", "ZZ", false},  // serials compare exactly
      {"usb:0xE7A2:0x04DE", "", false},
      {"dualusb:0xE7A2:0x04DD:0:0", "", false},
      {"", "", false},
      // Ids that are not 16-bit numbers never select a device, even when
      // their low 16 bits would.
      {"usb:0x1E7A2:0x104DD:ZZ", "ZZ", false},
      {"usb:-0x185E:0x04DD:ZZ", "ZZ", false},
      {"usb:+0xE7A2:0x04DD", "", false},
      {"usb:0xE7A2x:0x04DD", "", false},
      {"usb:0xE7A2 :0x04DD", "", false},
      {"usb:59298:1245", "", true},     // decimal
      {"usb:0163642:02335", "", true},  // octal
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesRecord(ParseDeviceString(c.name), UsbRecord(0xE7A2, 0x04DD, c.record_serial)), c.matches)
        << c.name << " / " << c.record_serial;
  }
}

// A unit without a serial answers only to the id made up for its place on
// the bus; a named unit never to such an id.
TEST(MatchesRecord, UnitsWithoutSerialByTheirPlace) {
  struct Case {
    const char* name;
    const char* record_serial;
    std::int32_t handle;
    bool matches;
  };
  // The whole last field has to equal the place: "12" does not match place 2 although it ends in
  // 2. The row with "2" alone fails for lack of an '&'.
  const Case cases[] = {
      {"usb:0xE7A2:0x04DD:6&EMU&0&2", "", 2, true},
      {"usb:0xE7A2:0x04DD:6&EMU&0&2", "", 1, false},   // another place
      {"usb:0xE7A2:0x04DD:6&EMU&0&2", "D9X1", 2, false},  // a named unit there
      {"usb:0xE7A2:0x04DD:6&EMU&0&12", "", 2, false},
      {"usb:0xE7A2:0x04DD:6&EMU&0&", "", 2, false},
      {"usb:0xE7A2:0x04DD:6&EMU&0&x2", "", 2, false},
      {"usb:0xE7A2:0x04DD:2", "", 2, false},  // a name, not a place
      {"usb:0xE7A2:0x04DD", "", 2, true},     // no serial asked for: any unit
  };
  for (const Case& c : cases) {
    FullDeviceRecord record = UsbRecord(0xE7A2, 0x04DD, c.record_serial);
    // A record has to carry its place as well as an empty serial before a made-up id can match it.
    record.SetHandle(c.handle);
    EXPECT_EQ(MatchesRecord(ParseDeviceString(c.name), record), c.matches)
        << c.name << " / " << c.record_serial << " at " << c.handle;
  }
}

TEST(MatchesRecord, OtherKinds) {
  FullDeviceRecord scsi;
  scsi.SetKind(kDeviceKindScsi);
  record_fields::SetText(scsi, record_fields::kText1, 8, "VEND");
  record_fields::SetText(scsi, record_fields::kText2, 120, "PROD");
  // Together with the next two checks this shows that either text is enough, in any case of
  // letters, and that two wrong texts fail.
  EXPECT_TRUE(MatchesRecord(ParseDeviceString("scsi:vend:x"), scsi));
  EXPECT_TRUE(MatchesRecord(ParseDeviceString("scsi:x:prod"), scsi));
  EXPECT_FALSE(MatchesRecord(ParseDeviceString("scsi:x:y"), scsi));
  EXPECT_FALSE(MatchesRecord(ParseDeviceString("usb:1:2"), scsi));

  FullDeviceRecord tcp;
  tcp.SetKind(kDeviceKindTcpIp);
  tcp.SetVendorText("Maker");
  // "a" and "b" fill the address and port fields, which the parser skips, so they need not be real
  // values.
  EXPECT_TRUE(MatchesRecord(ParseDeviceString("tcpip:a:b:maker:p"), tcp));
  EXPECT_TRUE(MatchesRecord(ParseDeviceString("tcpip:a:b::p"), tcp));
  // The virtual kind takes its first text from field 2, not 3, and that text is compared with the
  // record's vendor text.
  EXPECT_TRUE(MatchesRecord(ParseDeviceString("virtual::maker:x"), tcp));
  EXPECT_FALSE(MatchesRecord(ParseDeviceString("tcpip:a:b:other:p"), tcp));

  FullDeviceRecord virt;
  virt.SetKind(kDeviceKindVirtual);
  record_fields::SetText(virt, record_fields::kText1, 8, "Sim");
  EXPECT_TRUE(MatchesRecord(ParseDeviceString("virtual::SIM:x"), virt));
  // The exception works one way only: a virtual name can pick a TCP/IP record, but a tcpip name
  // cannot pick a virtual one.
  EXPECT_FALSE(MatchesRecord(ParseDeviceString("tcpip:a:b:Sim"), virt));

  FullDeviceRecord none;
  // A record whose kind was never set is not matched, even by a USB name with zero ids.
  EXPECT_FALSE(MatchesRecord(ParseDeviceString("usb:0:0"), none));
}

TEST(DescribeIdentity, Kinds) {
  EXPECT_EQ(DescribeIdentity(ParseDeviceString("")), "None");
  EXPECT_EQ(DescribeIdentity(ParseDeviceString("usb:0xE7A2:0x4dd")), "USB E7A2:04DD");
  EXPECT_EQ(DescribeIdentity(ParseDeviceString("scsi:A:B")), "SCSI A B");
  EXPECT_EQ(DescribeIdentity(ParseDeviceString("dualusb:1:2:3:4")), "Dual USB 0001:0002+0003:0004");
  EXPECT_EQ(DescribeIdentity(ParseDeviceString("tcpip:a:b:V:P")), "TCPIP V P");
  EXPECT_EQ(DescribeIdentity(ParseDeviceString("virtual::V:P")), "Virtual V");
  // Built by hand because ParseDeviceString has no FireWire kind name and so never yields this
  // kind.
  DeviceIdentity firewire;
  firewire.kind = kDeviceKindFireWire;
  firewire.text1 = "A";
  firewire.text2 = "B";
  EXPECT_EQ(DescribeIdentity(firewire), "Firewire A B");
  // 7 is not one of the known kinds, so the fallback text is expected.
  firewire.kind = 7;
  EXPECT_EQ(DescribeIdentity(firewire), "???");
}

TEST(SupportedDeviceTable, OneDune9xRow) {
  const auto rows = SupportedDeviceTable();
  // A fatal check, because the lines below read row 0.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "CDuneskipper9X");
  EXPECT_EQ(rows[0].kind, kDeviceKindUsb);
  EXPECT_EQ(rows[0].ids[0], 0xE7A2);
  EXPECT_EQ(rows[0].ids[1], 0x04DD);
  ASSERT_NE(rows[0].factory, nullptr);
  // Comparing addresses shows that the lookup returns the table's own row rather than a copy, and
  // that separate calls see the same table.
  EXPECT_EQ(FindSupportedRow(UsbRecord(0xE7A2, 0x04DD, "X")), &rows[0]);
  // The vendor alone is not enough; a different product id finds no row.
  EXPECT_EQ(FindSupportedRow(UsbRecord(0xE7A2, 0x1234, "X")), nullptr);
  EXPECT_EQ(DescribeIdentity(rows[0]), "USB E7A2:04DD");
}

}  // namespace
}  // namespace oem
