// Status numbers from internal error codes, and the shape of the status table.
#include <gtest/gtest.h>

#include <cstring>

#include "oemdriver/status/status_codes.h"
#include "oemdriver/status/status_table.h"

namespace oem {
namespace {

TEST(MapErrorCodeToStatus, Cases) {
  struct Case {
    std::int64_t code;
    std::int32_t status;
  };
  const Case cases[] = {
      {0, 0},         {2000, 150},  {2019, 129}, {2006, 127},  {2009, 164},
      {3004, 5},      // first of two rows wins
      {3301, 103},    {3350, 103},  {3399, 103},
      {3300, 123},    // not a jam location, not in the table
      {3400, 123},    {3211, 123},  {3500, 197}, {3504, 201},  {64001, 153},
      {64003, 153},   {173, 173},   {196, 196},  {0xFFFF, 123}, {-1, 123},
  };
  for (const Case& c : cases) EXPECT_EQ(MapErrorCodeToStatus(c.code), c.status) << c.code;
}

// What callers see for the kinds of failure the device reports: related codes
// share one status number, so a caller tells them apart by the error code.
TEST(MapErrorCodeToStatus, RelatedFailuresShareAStatus) {
  struct Case {
    const char* kind;
    std::int64_t codes[4];
    std::int32_t status;
  };
  const Case cases[] = {
      {"paper jam", {2013, 2029, 3205, 3207}, 103},
      {"cover open", {2014, 2028, 2014, 2028}, 104},
      {"calibration failed", {2020, 3201, 3202, 3204}, 7},
      {"verify failed", {2011, 2012, 2011, 2012}, 2},
      {"sheet boundary", {64001, 64002, 64003, 64001}, 153},
      {"busy", {2001, 2002, 2001, 2002}, 162},
  };
  for (const Case& c : cases) {
    for (std::int64_t code : c.codes) EXPECT_EQ(MapErrorCodeToStatus(code), c.status) << c.kind << " " << code;
  }
}

TEST(StatusTable, EndsWithTheEndRowAndTextsFit) {
  const auto table = StatusTable();
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table.back().status, kStatusTableEnd);
  EXPECT_EQ(table.back().error_code, kStatusTableEnd);
  EXPECT_STREQ(table.back().text, "");
  for (const StatusRow& row : table) EXPECT_LT(std::strlen(row.text), 32u) << row.text;
  // The end row is no status: its code maps like any unknown one.
  EXPECT_EQ(MapErrorCodeToStatus(kStatusTableEnd), kStatusUnknown);
}

TEST(StatusPairFor, UsesTheTable) {
  EXPECT_EQ(StatusPairFor(2000), (StatusPair{150, 2000}));
  EXPECT_EQ(StatusPairFor(3305), (StatusPair{103, 3305}));
}

}  // namespace
}  // namespace oem
