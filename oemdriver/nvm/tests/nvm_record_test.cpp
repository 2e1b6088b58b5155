// The NVM record's byte order: every numeric field between the device's
// big-endian bytes and host order, the unaligned counters included.
#include <gtest/gtest.h>

#include <random>

#include "oemdriver/nvm/nvm_record.h"

namespace oem {
namespace {

// Puts known big-endian bytes into a zeroed record, converts the whole record to host order and
// reads each listed field back through the accessor for its width. The second test feeds random
// records through both conversions to show that they undo each other and leave bytes and texts
// alone. The last one fills the serial field by hand and checks where its text ends.
TEST(NvmByteOrder, EveryNumericFieldToHostOrder) {
  struct Case {
    const char* name;
    std::size_t offset;
    // The length picks the accessor: four bytes go through NvmLong, two through NvmWord.
    std::vector<std::uint8_t> wire;
    std::int64_t host;
  };
  const Case cases[] = {
      {"PadScanCount", 0, {0x01, 0x02, 0x03, 0x04}, 0x01020304},
      {"FlatbedScanCount", 12, {0x80, 0, 0, 1}, 0x80000001},
      {"LeadingEdgeFletbed", 16, {0xFF, 0xFE}, -2},
      {"SideEdgeADFRearPage", 26, {0x00, 0x7F}, 127},
      {"BornYear", 32, {0x07, 0xEA}, 2026},
      {"HorizontalMagnification", 42, {0x12, 0x34}, 0x1234},
      {"PowerSavingTime", 70, {0x00, 0x0F}, 15},
      {"RollerCount", 73, {0x00, 0x00, 0x01, 0x00}, 256},
      {"MultifeedCount", 77, {0xDE, 0xAD, 0xBE, 0xEF}, 0xDEADBEEF},
      {"JamCount", 81, {0, 0, 0, 9}, 9},
      {"PowerOffTime", 122, {0x00, 0xF0}, 240},
  };
  for (const Case& c : cases) {
    NvmRecord record{};
    std::copy(c.wire.begin(), c.wire.end(), record.begin() + static_cast<std::ptrdiff_t>(c.offset));
    NvmToHostOrder(record);
    std::int64_t value = 0;
    if (c.wire.size() == 4) value = NvmLong(record, c.offset);
    if (c.wire.size() == 2) {
      const std::uint16_t word = NvmWord(record, c.offset);
      // Words come back unsigned, so FF FE reads as 65534; the cast turns it into -2 for the cases
      // that expect a negative value.
      value = c.host < 0 ? static_cast<std::int16_t>(word) : word;
    }
    EXPECT_EQ(value, c.host) << c.name;
  }
}

TEST(NvmByteOrder, BytesAndTextsStayAndTheWayBackRestoresTheWire) {
  // The fixed seed gives the same records on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    NvmRecord wire{};
    for (auto& byte : wire) byte = static_cast<std::uint8_t>(random());
    NvmRecord host = wire;
    NvmToHostOrder(host);
    // Single bytes, texts and the tail are never touched.
    for (const std::size_t at : {44, 45, 72, 85, 118, 119, 120, 121, 124, 125, 126, 127}) {
      EXPECT_EQ(host[at], wire[at]) << at;
    }
    EXPECT_TRUE(std::equal(host.begin() + 46, host.begin() + 70, wire.begin() + 46));
    EXPECT_TRUE(std::equal(host.begin() + 86, host.begin() + 118, wire.begin() + 86));
    NvmToDeviceOrder(host);
    EXPECT_EQ(host, wire);
  }
}

TEST(NvmSerial, BoundedToItsField) {
  NvmRecord record{};
  std::fill_n(record.begin() + 46, 24, 'A');
  record[70] = 'B';  // the next field must not be read as part of it
  EXPECT_FALSE(NvmSerialTerminated(record));
  EXPECT_EQ(NvmSerialText(record), std::string(24, 'A'));
  // The zero sits at 60 - 46 = 14 characters into the field, so the text is cut to 14.
  record[60] = 0;
  EXPECT_TRUE(NvmSerialTerminated(record));
  EXPECT_EQ(NvmSerialText(record), std::string(14, 'A'));
}

}  // namespace
}  // namespace oem
