// The button poll's answer as an adapter might hand it back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "hal/buttons/buttons_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bool pressed = true;
  bool longPress = true;
  hal::ParseButtonsXml(std::string(reinterpret_cast<const char*>(data), size), pressed, longPress);
  return 0;
}
