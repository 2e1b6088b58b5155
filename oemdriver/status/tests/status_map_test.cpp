// Status numbers from internal error codes, and the status table itself.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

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

TEST(StatusTable, EveryRowInOrderThenTheEndRow) {
  struct Row {
    std::int32_t status;
    std::int32_t error_code;
    const char* text;
  };
  const Row expected[] = {
      {0, 0, "OK"},
      {150, 2000, "Driver Busy"},
      {162, 2001, "Scanner Busy"},
      {162, 2002, "IO Port busy"},
      {131, 2003, "HandShake Time Out"},
      {155, 2004, "Scanner Connect Failed"},
      {151, 2005, "Parameter Check Error"},
      {127, 2006, "Allocate Memory Failed"},
      {178, 2007, "Lamp Error"},
      {179, 2008, "Scanner locked"},
      {164, 2009, "Scanner Warm up"},
      {159, 2010, "Read Abort"},
      {2, 2011, "Register R/W Verify Failed"},
      {2, 2012, "Memory RW Verify Failed"},
      {103, 2013, "Paper Jam"},
      {104, 2014, "ADF Cover Open"},
      {105, 2015, "No paper in ADF"},
      {107, 2016, "no Transparancy kit"},
      {108, 2017, "Transparancy Kit power off"},
      {125, 2018, "not find winaspi"},
      {129, 2019, "not find scanner"},
      {7, 2020, "calibration fail"},
      {176, 2021, "Back to Home Position Failed"},
      {184, 2022, "end of page"},
      {109, 2024, "Write NVRAM error"},
      {250, 2023, "System error"},
      {123, 2999, "unknow error"},
      {5, 3004, "RAM error"},
      {189, 2027, "EOP+Multifeed"},
      {173, 173, "Read data time out"},
      {172, 172, "Send data time out"},
      {104, 2028, "Endorser ADF Cover Open"},
      {103, 2029, "Endorser Paper Jam"},
      {253, 2033, "Occur skew"},
      {190, 3001, "Flatbed Home Sensor Error"},
      {191, 3002, "ADF Home Sensor Error"},
      {192, 3003, "Flatbed DRAM Error"},
      {193, 3004, "ADF DRAM Error"},
      {194, 3005, "Flatbed Lamp Error"},
      {195, 3006, "ADF Lamp Error"},
      {196, 196, "Flatbed cover open"},
      {187, 3101, "Multiple feed"},
      {7, 3201, "Manual Calibration Fail"},
      {7, 3202, "Manual Cali. Fail-Lead Edge"},
      {7, 3203, "Manual Cali. Fail-Side Edge"},
      {7, 3204, "Manual Cali. Fail-Shading"},
      {103, 3205, "Paper Jam 2"},
      {103, 3206, "Paper Jam 3"},
      {103, 3207, "Paper Jam 4"},
      {8, 3208, "Pick Up Roller"},
      {197, 3500, "IP format incorrect"},
      {198, 3501, "Invalid IP getway"},
      {199, 3502, "Invalid IP mask"},
      {200, 3503, "Invalid IP"},
      {201, 3504, "Discontinuous mask"},
      {153, 64001, "Start of page"},
      {153, 64002, "Multiple SOP and EOP"},
      {153, 64003, "Multiple EOP"},
  };
  const auto table = StatusTable();
  ASSERT_EQ(table.size(), std::size(expected) + 1);
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(table[i].status, expected[i].status) << "row " << i;
    EXPECT_EQ(table[i].error_code, expected[i].error_code) << "row " << i;
    EXPECT_STREQ(table[i].text, expected[i].text) << "row " << i;
  }
  EXPECT_EQ(table.back().status, kStatusTableEnd);
  EXPECT_EQ(table.back().error_code, kStatusTableEnd);
  EXPECT_STREQ(table.back().text, "");
  for (const StatusRow& row : table) EXPECT_LT(std::strlen(row.text), 32u) << row.text;
}

TEST(StatusPairFor, UsesTheTable) {
  EXPECT_EQ(StatusPairFor(2000), (StatusPair{150, 2000}));
  EXPECT_EQ(StatusPairFor(3305), (StatusPair{103, 3305}));
}

}  // namespace
}  // namespace oem
