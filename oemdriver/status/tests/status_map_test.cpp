// Status numbers from internal error codes, and the status table itself.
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

TEST(StatusTable, EndsWithTheEndRowAndTextsFit) {
  const auto table = StatusTable();
  ASSERT_EQ(table.size(), 59u);
  EXPECT_EQ(table.back().status, kStatusTableEnd);
  EXPECT_EQ(table.back().error_code, kStatusTableEnd);
  EXPECT_STREQ(table[1].text, "Driver Busy");
  for (const StatusRow& row : table) EXPECT_LT(std::strlen(row.text), 32u) << row.text;
}

TEST(StatusPairFor, UsesTheTable) {
  EXPECT_EQ(StatusPairFor(2000), (StatusPair{150, 2000}));
  EXPECT_EQ(StatusPairFor(3305), (StatusPair{103, 3305}));
}

}  // namespace
}  // namespace oem
