// The model's default scan description and the status codes' error rule.
// Layout (sizes, offsets, command values) is checked at compile time in the
// headers themselves.
#include <gtest/gtest.h>

#include <cstring>

#include "buttonhw/records/jl_scan_records.h"

namespace {

// Reads a field by its byte offset, as the button application does.
std::int32_t At(const _JLSCANINFO& info, std::size_t offset) {
  std::int32_t value;
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(&info) + offset, sizeof value);
  return value;
}

TEST(ScanRecords, DefaultDescriptionByOffset) {
  struct Case {
    std::size_t offset;
    std::int32_t value;
  };
  const Case cases[] = {
      {0, 0},     {4, 2},      {8, 0},      {12, 0},     {16, 0},      {20, 600},   {24, 600},  {28, 16},
      {32, 8500}, {36, 14000}, {40, 8500},  {44, 32000}, {48, 50},     {52, 0},     {56, 0x68222807},
      {60, 2550}, {64, 213},   {68, 3300},  {72, 1},     {76, 1},      {80, 50},    {84, 50},   {88, 50},
      {92, 300},  {96, 300},   {100, 185},  {104, 185},  {108, 185},   {112, 0},    {116, 0},   {120, 2550},
      {124, 3300}, {156, 1},   {160, 0},    {172, 0},    {196, 0},     {200, 1},    {204, 1},   {212, 64000},
      {216, 0},   {228, 0},
  };
  _JLSCANINFO info = default_scan_info();
  for (const Case& c : cases) EXPECT_EQ(At(info, c.offset), c.value) << "offset " << c.offset;
  for (std::size_t offset = 128; offset < 156; offset += 4) EXPECT_EQ(At(info, offset), 0) << "tone map " << offset;
}

TEST(ScanRecords, SupportedDataTypesAreTheModelsModes) {
  _JLSCANINFO info = default_scan_info();
  EXPECT_EQ(info.SupportedDataTypes,
            static_cast<std::uint32_t>(JLSCANMODE_BITONAL | JLSCANMODE_GREY | JLSCANMODE_COLOR | JLSCANMODE_BLACK_BG |
                                       JLSCANMODE_SUPPORT_DSDATA | JLSCANMODE_SUPPORT_OVERSCAN |
                                       JLSCANMODE_SUPPORT_MULTISCANNER | JLSCANMODE_SUPPORT_MRV_TWAIN |
                                       JLSCANMODE_SUPPORT_MRV_MANUALFEED | JLSCANMODE_SUPPORT_MRV_ADF_PRGSVIEW));
  // The tone curve of the VRS path is off by default.
  EXPECT_EQ(info.SupportedDataTypes & JLSCANMODE_USE_VRS_GAMMA, 0u);
}

TEST(ScanRecords, ErrorsAreTheStatusesWithATopBit) {
  struct Case {
    std::uint32_t status;
    bool error;
  };
  const Case cases[] = {
      {JLHARDWARE_STATUS_OK, false},         {JLHARDWARE_STATUS_ADF_PAGE, false},
      {JLHARDWARE_STATUS_BUTTON07, false},   {JLHARDWARE_STATUS_CONFIGREQUEST, false},
      {JLHARDWARE_STATUS_FAIL, true},        {JLHARDWARE_STATUS_ADF_EMPTY, true},
      {JLHARDWARE_STATUS_DRIVERBUSY, true},  {JLHARDWARE_STATUS_LINK_ERROR, true},
      {JLHARDWARE_STATUS_SYSTEMSTART, true}, {JLHARDWARE_STATUS_SYSTEMSTOP, true},
  };
  for (const Case& c : cases) EXPECT_EQ(jl_status_is_error(c.status), c.error) << std::hex << c.status;
  // Shared values the button application tells apart by context only.
  EXPECT_EQ(JLHARDWARE_STATUS_DFDRECONFIG, JLHARDWARE_STATUS_DRIVERBUSY);
  EXPECT_EQ(JLHARDWARE_STATUS_EXTINFO, JLHARDWARE_STATUS_BUTTON04);
  EXPECT_EQ(JLHARDWARE_STATUS_BUTTONMASK, 0xFF00000u);
  EXPECT_EQ(JLHARDWARE_STATUS_EVENT0A, 0x40000u);
}

}  // namespace
