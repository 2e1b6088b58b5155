// The status, OEM error and LLD error tables, and the device texts.
#include "lld/oem/oem_error_map.h"

#include <gtest/gtest.h>

#include <string>

namespace lld {
namespace {

// Checks three lookups against literal tables: a status byte to an OEM error, an OEM error to an
// LLD error, and an LLD error to its text. The lookups chain, so status 103 gives 2013, 2013 gives
// 2, and 2 has the jam text. The tables use EXPECT_EQ, so one wrong pair does not hide the pairs
// after it.
TEST(OemErrorMap, StatusNumbers) {
  const std::pair<int, std::int32_t> cases[] = {
      {0, 0},      {3, 2019},   {129, 2019}, {4, 2024},   {5, 2024},   {7, 2020},   {10, 2008},
      {179, 2008}, {103, 2013}, {104, 2014}, {105, 2015}, {116, 2005}, {120, 2005}, {121, 2999},
      {127, 2006}, {150, 2000}, {159, 2010}, {162, 2001}, {164, 2009}, {178, 2007}, {187, 3101},
      {253, 2033}, {254, -2002}, {1, 2999},  {255, 2999},
  };
  // The status goes in as an unsigned byte but the result is signed: 254 must come out as -2002.
  for (auto [status, oem] : cases) EXPECT_EQ(MapStatusToOEMError(static_cast<std::uint8_t>(status)), oem) << status;
}

TEST(OemErrorMap, OemErrorsToLldErrors) {
  const std::pair<std::int32_t, LLDError> cases[] = {
      {0, LLD_OK},          {2000, 0x8008},       {2004, 0x8000}, {2019, 0x8000}, {2023, 0x8000},
      {2005, 15},           {2006, 26},           {2007, 40},     {2008, 50},     {2009, 0x800B},
      {2010, 31},           {2011, 36},           {2012, 36},     {2013, 2},      {2029, 2},
      {2014, 4},            {2026, 4},            {2028, 4},      {2030, 4},      {2015, 7},
      {2020, 76},           {3201, 76},           {-2002, 76},    {2022, 61},     {2024, 35},
      {2027, 10},           {3101, 10},           {2033, 67},     {2999, 1},      {-2000, 0x800B},
      {2021, 1},            {2025, 1},
      // Jams reported with their location and the manual calibration failures keep their meaning.
      {3205, 2},            {3206, 2},            {3207, 2},      {3301, 2},      {3355, 2},
      {3399, 2},            {3202, 76},           {3203, 76},     {3204, 76},
      // So do the flatbed's and the feeder's lamp failures.
      {3005, 40},           {3006, 40},           {3004, 1},      {3007, 1},
      // Just outside those ranges nothing is guessed.
      {3208, 1},            {3300, 1},            {3400, 1},      {3500, 1},      {3211, 1},
  };
  // Many OEM errors share one LLD error (2014, 2026, 2028 and 2030 all give 4), so the OEM number
  // is streamed to identify the failing row.
  for (auto [oem, lld] : cases) EXPECT_EQ(MapOEMErrorToLLDError(oem), lld) << oem;
}

TEST(OemErrorMap, DeviceTexts) {
  // Wrapping the result in std::string compares characters, not pointers.
  EXPECT_EQ(std::string(GetOEMErrorText(0)), "No Error");
  EXPECT_EQ(std::string(GetOEMErrorText(2)), "An item is jammed in the scanner.");
  EXPECT_EQ(std::string(GetOEMErrorText(0x800B)), "The scanner lamp is warming up.");
  EXPECT_EQ(std::string(GetOEMErrorText(61)), "An error occured while scanning a long document.");
  // Codes 1 and 0x8005 must give this same fallback text.
  EXPECT_EQ(std::string(GetOEMErrorText(1)), "Unknown Error");
  EXPECT_EQ(std::string(GetOEMErrorText(0x8005)), "Unknown Error");
}

}  // namespace
}  // namespace lld
