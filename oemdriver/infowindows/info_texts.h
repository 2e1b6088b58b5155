// The texts the information windows show.
#pragma once

#include <string>
#include <vector>

namespace oem {

// "Attached process:%d\nCompileDate:%s %s".
std::string AttachInfoText(int attach_count, const char* build_date, const char* build_time);
// One line per supported model ("1: USB E7A2:04DD(CDuneskipper9X)"), then
// " Total Item = %d".
std::vector<std::string> SupportedDeviceLines();

}  // namespace oem
