// Nothing thrown leaves an exported function: a body that throws gives 0.
#pragma once

#include <cstdint>

namespace oem {

template <typename Body>
std::int32_t GuardedExport(Body body) {
  try {
    return body();
  } catch (...) {
    return 0;
  }
}

}  // namespace oem
