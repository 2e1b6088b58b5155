// Sense replies into internal error codes, without a device: the byte-0
// check, the sense keys, the ASC/ASCQ table with its ranges, the jam
// location, and the values the reply carries.
#include <gtest/gtest.h>

#include "oemdriver/command/sense.h"
#include "oemdriver/command/tests/scripted_io.h"

namespace oem::testing {
namespace {

// Checks how sense bytes become error codes and carried values, at two levels. The helper builds a
// reply with the key in byte 2 and the ASC/ASCQ pair split over bytes 12 and 13, so 0x8004 is
// stored as 0x80, 0x04. The table test passes such replies straight to EvaluateSense, while the
// later tests place bytes in a ScriptedIo and run ProcessSense or RequestSense, so they also cover
// what the object keeps between replies.
SenseData Sense(std::uint8_t byte0, std::uint8_t key, std::uint16_t asc_ascq, std::uint8_t byte3 = 0) {
  SenseData sense{};
  sense[0] = byte0;
  sense[2] = key;
  sense[3] = byte3;
  sense[12] = static_cast<std::uint8_t>(asc_ascq >> 8);
  sense[13] = static_cast<std::uint8_t>(asc_ascq);
  return sense;
}

// Only the code is compared; the end-of-page size and values have their own test below.
struct SenseCase {
  const char* what;
  SenseData sense;
  ErrorCode code;
};

// The key decides only when ASC/ASCQ is zero: key 5 alone gives 2005, but key 5 with the unlisted
// 0x2C00 gives 2999. For 0x8001, byte 3 is added to 3300, so 5 gives 3305, while 200 is held at
// 3399 and 0 gives the plain jam code 2013. Rows such as 0x801A and 0x801B sit on either side of a
// range's end, 3504 against 2999.
TEST(ProcessSense, MapsEverySenseToItsErrorCode) {
  const SenseCase cases[] = {
      {"nothing pending", SenseData{}, kErrorNone},
      {"not ready, no ASC", Sense(0x70, 2, 0), 2009},
      {"not ready, ASC 0401 not in the table", Sense(0x70, 2, 0x0401), 2999},
      {"byte 0 with bit 7 set", Sense(0xF0, 2, 0), 2009},
      {"deferred form 7F", Sense(0x7F, 5, 0), 2005},
      {"other byte 0 is the code itself", Sense(0x71, 2, 0x8001, 5), 0x71},
      {"key 0 no sense", Sense(0x70, 0, 0), 2999},
      {"key 1 recovered", Sense(0x70, 1, 0), 2999},
      {"key 3", Sense(0x70, 3, 0), 2004},
      {"key 4", Sense(0x70, 4, 0), 2004},
      {"key 6", Sense(0x70, 6, 0), 2004},
      {"key 9", Sense(0x70, 9, 0), 2004},
      {"key 5", Sense(0x70, 5, 0), 2005},
      {"key 11", Sense(0x70, 11, 0), 2010},
      {"key 7", Sense(0x70, 7, 0), 2999},
      {"key in the low nibble only", Sense(0x70, 0xF2, 0), 2009},
      {"jam without location", Sense(0x70, 3, 0x8001, 0), 2013},
      {"jam at 5", Sense(0x70, 3, 0x8001, 5), 3305},
      {"jam at 99", Sense(0x70, 3, 0x8001, 99), 3399},
      {"jam location kept in the jam range", Sense(0x70, 3, 0x8001, 200), 3399},
      {"1501", Sense(0x70, 4, 0x1501), 2999},
      {"1502", Sense(0x70, 4, 0x1502), 3001},
      {"1503", Sense(0x70, 4, 0x1503), 3002},
      {"1504", Sense(0x70, 4, 0x1504), 2008},
      {"1A00", Sense(0x70, 5, 0x1A00), 2005},
      {"2000", Sense(0x70, 5, 0x2000), 2005},
      {"2601", Sense(0x70, 5, 0x2601), 2005},
      {"2602", Sense(0x70, 5, 0x2602), 2005},
      {"2C00 not in the table", Sense(0x70, 5, 0x2C00), 2999},
      {"2C02", Sense(0x70, 5, 0x2C02), 2005},
      {"4401", Sense(0x70, 4, 0x4401), 3003},
      {"4402", Sense(0x70, 4, 0x4402), 3004},
      {"4403", Sense(0x70, 4, 0x4403), 2024},
      {"6000", Sense(0x70, 4, 0x6000), 2007},
      {"6001", Sense(0x70, 4, 0x6001), 3005},
      {"6002", Sense(0x70, 4, 0x6002), 3006},
      {"6200", Sense(0x70, 4, 0x6200), 2021},
      {"8002 cover", Sense(0x70, 2, 0x8002), 2014},
      {"8003 no paper", Sense(0x70, 2, 0x8003), 2015},
      {"8004 end of page", Sense(0x70, 0, 0x8004), 2022},
      {"8005 multifeed", Sense(0x70, 3, 0x8005), 3101},
      {"8007 flatbed cover", Sense(0x70, 2, 0x8007), 196},
      {"8009 jam", Sense(0x70, 3, 0x8009), 2013},
      {"800A", Sense(0x70, 0, 0x800A), 64001},
      {"800B", Sense(0x70, 0, 0x800B), 64002},
      {"800C", Sense(0x70, 0, 0x800C), 64003},
      {"800D", Sense(0x70, 4, 0x800D), 3201},
      {"8010", Sense(0x70, 4, 0x8010), 3204},
      {"8011", Sense(0x70, 3, 0x8011), 3205},
      {"8013", Sense(0x70, 3, 0x8013), 3207},
      {"8014", Sense(0x70, 3, 0x8014), 2999},
      {"8015", Sense(0x70, 3, 0x8015), 2027},
      {"8016 IP format", Sense(0x70, 5, 0x8016), 3500},
      {"801A mask", Sense(0x70, 5, 0x801A), 3504},
      {"801B", Sense(0x70, 5, 0x801B), 2999},
      {"801C skew", Sense(0x70, 3, 0x801C), 2033},
      {"801D", Sense(0x70, 4, 0x801D), 3211},
      {"9000 busy", Sense(0x70, 2, 0x9000), 2001},
      {"A001 busy", Sense(0x70, 2, 0xA001), 2001},
      {"unknown ASC", Sense(0x70, 2, 0x7777), 2999},
  };
  // The row's text is the only thing that tells which reply failed, so keep it distinct when
  // adding rows.
  for (const SenseCase& c : cases) {
    EXPECT_EQ(EvaluateSense(c.sense).code, c.code) << c.what;
  }
}

TEST(ProcessSense, ErrorCarriesEndOfPageSizeAndValues) {
  SenseData sense = Sense(0x70, 0, 0x8004);
  const std::uint8_t tail[] = {0x00, 0x01, 0x02, 0x03};  // bytes 3-6: EOP size 0x00010203
  std::copy(std::begin(tail), std::end(tail), sense.begin() + 3);
  // These land in bytes 22 to 31 and are read high byte first: three bytes for A, three for B and
  // four for C. Since every byte differs, a shifted offset or swapped order changes the result.
  const std::uint8_t values[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
  std::copy(std::begin(values), std::end(values), sense.begin() + 22);

  ScriptedIo io;
  // Writing through the reference sets the object's own sense bytes, so ProcessSense runs without
  // any exchange being scripted.
  io.SenseBytes() = sense;
  // False here means that the sense held an error, not that an exchange failed.
  EXPECT_FALSE(io.ProcessSense());
  EXPECT_EQ(io.GetErrorCode(), 2022u);
  EXPECT_EQ(io.EopSize(), 0x00010203u);
  EXPECT_EQ(io.SenseValueA(), 0x010203u);
  EXPECT_EQ(io.SenseValueB(), 0x040506u);
  EXPECT_EQ(io.SenseValueC(), 0x0708090Au);

  // A clean reply clears them again.
  io.SenseBytes() = SenseData{};
  // The same object is used on purpose: the code, size and values from the first reply are still
  // set, and processing an all-zero reply has to reset them.
  EXPECT_TRUE(io.ProcessSense());
  EXPECT_EQ(io.GetErrorCode(), 0u);
  EXPECT_EQ(io.EopSize(), 0u);
  EXPECT_EQ(io.SenseValueA(), 0u);
  EXPECT_EQ(io.SenseValueC(), 0u);
}

TEST(ProcessSense, ShortSenseLeavesNoValuesOfAnEarlierLongOne) {
  ScriptedIo io;
  // Stale bytes stand in for an earlier long reply; any that survive will show as 0xEE.
  io.SenseBytes().fill(0xEE);
  // REQUEST SENSE reads 22 bytes (no long-sense window), all 0x70-less
  // zeros here apart from what the scripted reply writes.
  io.answers.push_back({kErrorNone, 0, 0});
  EXPECT_TRUE(io.RequestSense());
  ASSERT_EQ(io.exchanges.size(), 1u);
  // Byte 4 of the REQUEST SENSE block is the allocation length, which has to agree with the size
  // of the receive buffer.
  EXPECT_EQ(io.exchanges[0].command[4], 22);
  EXPECT_EQ(io.exchanges[0].receive, 22u);
  // The scripted answer fills only the 22 bytes it is handed, so the zeros from index 22 on must
  // come from RequestSense itself.
  for (std::size_t i = 22; i < kSenseDataSize; ++i) EXPECT_EQ(io.Sense()[i], 0) << i;
  // Value A starts at byte 22, just past the short reply, so uncleared bytes would read as
  // 0xEEEEEE.
  EXPECT_EQ(io.SenseValueA(), 0u);
}

}  // namespace
}  // namespace oem::testing
