// Unit parts, selection strings and their stripping.
#include "lld/oem/device_selection.h"

#include <gtest/gtest.h>

namespace lld {
namespace {

// Checks the string work behind device selection with plain inputs and no library loaded: the unit
// part cut from a path, the selection strings, their stripping and the order of serial variants.
// SelectForTurn tries the stages in this order and stops at the first one the library accepts, so
// a changed order can change the device selected.
TEST(DeviceSelection, UnitPartOfThePath) {
  struct Case {
    const char* path;
    std::optional<std::string> unit;
  };
  const Case cases[] = {
      {"\\\\?\\usb#vid_e7a2&pid_04dd#5&1a2b3c&0&2#{6bdd1fc6-810f-11d0-bec7-08002be2092f}", "5&1a2b3c&0&2"},
      {"\\\\?\\usb#vid_e7a2&pid_04dd#A123_X#{guid}", "A123"},  // cut at '_'
      {"\\\\?\\usb#vid_e7a2&pid_04dd#A123", "A123"},          // no closing '#'
      {"\\\\?\\usb#vid_e7a2&PID_04DD#A123#{guid}", std::nullopt},  // "pid_" is lower case in these paths
      {"\\\\?\\usb#vid_e7a2&pid_04dd", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(SelectionUnitPart(c.path), c.unit) << c.path;
}

TEST(DeviceSelection, UsbAndNetworkStrings) {
  EXPECT_EQ(UsbSelectionString(0xE7A2, 0x04DD, "AB12"), "usb:0xe7a2:0x4dd:AB12");
  EXPECT_EQ(UsbSelectionString(0x1, 0x2, "S"), "usb:0x  1:0x  2:S");  // "%3x" pads
  // The prefix "usb:0xe7a2:0x4dd:" is 17 characters; 128 is the longest serial accepted, and 129
  // is refused below.
  EXPECT_EQ(UsbSelectionString(0xE7A2, 0x04DD, std::string(128, 'S'))->size(), 17u + 128u);
  // The last string needs its explicit length 3, or it would end at the NUL and become the valid
  // serial "A".
  for (const std::string& bad : {std::string(), std::string(129, 'S'), std::string("A\nB"), std::string("A\x7f"),
                                 std::string("A\0B", 3)}) {
    EXPECT_EQ(UsbSelectionString(0xE7A2, 0x04DD, bad), std::nullopt) << bad.size();
  }
  EXPECT_EQ(NetworkSelectionString("10.0.0.7"), "tcpip:10.0.0.7:5547:KESTRELO");
  EXPECT_EQ(NetworkSelectionString(""), std::nullopt);
  EXPECT_EQ(NetworkSelectionString(std::string(300, '1')), std::nullopt);
}

TEST(DeviceSelection, StripDropsTrailingZerosAndHighBytes) {
  EXPECT_EQ(StripSelectionString("usb:0xe7a2:0x4dd:AB1200"), "usb:0xe7a2:0x4dd:AB12");
  // The literal is split because "\xA90" would be read as one hex escape.
  EXPECT_EQ(StripSelectionString("usb:0xe7a2:0x4dd:AB12\xC3\xA9" "0\x80"), "usb:0xe7a2:0x4dd:AB12");
  EXPECT_EQ(StripSelectionString("usb:0xe7a2:0x4dd:AB12"), "usb:0xe7a2:0x4dd:AB12");
  // Nothing is left after stripping, so the result is nullopt, not an empty selection.
  EXPECT_EQ(StripSelectionString("000\xFF"), std::nullopt);
}

TEST(DeviceSelection, StagesGoUpperStrippedStoredStrippedThenUnstripped) {
  auto stages = SelectionStages("ab12", "5&1a");
  EXPECT_EQ(stages[0].serial, "AB12");
  EXPECT_TRUE(stages[0].strip);
  EXPECT_EQ(stages[1].serial, "ab12");
  EXPECT_TRUE(stages[1].strip);
  EXPECT_EQ(stages[2].serial, "AB12");
  EXPECT_FALSE(stages[2].strip);
  EXPECT_EQ(stages[3].serial, "ab12");
  EXPECT_FALSE(stages[3].strip);
  // With no registry serial the stages are built from the unit part instead.
  auto fromUnit = SelectionStages("", "5&1a");
  EXPECT_EQ(fromUnit[0].serial, "5&1A");
  EXPECT_EQ(fromUnit[1].serial, "5&1a");
}

}  // namespace
}  // namespace lld
