// Answers of the fake adapter's polls.
#include "hal/buttons/tests/button_thread_fixture.h"

namespace hal::testing {

// Shapes the fake adapter's poll answers: the buttons' XML in out_string, the sensor's state as
// four little-endian bytes in out_buffer. Sensor fills the low byte alone, so states above 255
// don't fit.
ControlStep Buttons(bool press, bool long_press) {
  ControlStep step;
  step.out_string = !press ? "<Buttons/>"
                    : long_press ? "<Buttons><Button ID=\"1\"><Event>Long</Event></Button></Buttons>"
                                 : "<Buttons><Button ID=\"1\"><Event>Short</Event></Button></Buttons>";
  return step;
}

ControlStep Sensor(std::uint32_t state) {
  ControlStep step;
  step.out_buffer = {static_cast<std::uint8_t>(state), 0, 0, 0};
  return step;
}

}  // namespace hal::testing
