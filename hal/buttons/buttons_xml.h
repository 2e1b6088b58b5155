// ParseButtonsXml: the adapter's answer to a button poll, a Buttons element
// whose Button child (with an ID) is a press and whose Event text "Long"
// marks a long press.
#pragma once

#include <string>

namespace hal {

// Always true; `pressed` and `longPress` stay false for anything else,
// malformed text included.
bool ParseButtonsXml(const std::string& xml, bool& pressed, bool& longPress);

}  // namespace hal
