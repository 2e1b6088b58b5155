// The button poll's answers.
#include "hal/buttons/buttons_xml.h"

#include <gtest/gtest.h>

namespace hal {
namespace {

// The parser returns true for each row, even for the empty text and the unclosed document, so
// unusable input shows only as two false flags. The flags are judged apart: ID -1 with Long gives
// no press but still a long press, and "Longer" does not count as "Long".
TEST(ParseButtonsXml, Answers) {
  struct Case {
    const char* xml;
    bool pressed;
    bool longPress;
  };
  const Case cases[] = {
      {"<Buttons/>", false, false},
      {"<Buttons><Button ID=\"1\"/></Buttons>", true, false},
      {"<Buttons><Button ID=\"0\"><Event>Short</Event></Button></Buttons>", true, false},
      {"<Buttons><Button ID=\"2\"><Event>Long</Event></Button></Buttons>", true, true},
      {"<Buttons><Button ID=\"-1\"><Event>Long</Event></Button></Buttons>", false, true},
      {"<Buttons><Button><Event>long</Event></Button></Buttons>", false, false},
      {"<Buttons><Button ID=\"3\"><Event>Longer</Event></Button></Buttons>", true, false},
      {"<Other><Button ID=\"1\"/></Other>", false, false},
      {"<Buttons><Button ID=\"1\">", false, false},
      {"", false, false},
      {"<Reply Code=\"0xA000001B\"/>", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    // Both start true so that a row expecting false passes only if the parser writes its outputs.
    bool pressed = true;
    bool longPress = true;
    EXPECT_TRUE(ParseButtonsXml(c.xml, pressed, longPress));
    EXPECT_EQ(pressed, c.pressed);
    EXPECT_EQ(longPress, c.longPress);
  }
}

}  // namespace
}  // namespace hal
