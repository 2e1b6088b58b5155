// For tests of a process that shrinks its own shared memory under a reader:
// the file behind a mapped address is cut short with ftruncate.
#pragma once

#include <cstdint>

namespace platform::testing {

// Cuts the file behind the mapping that holds `address` to end `keep` bytes
// after that address; false when there is no such file or it cannot be cut.
bool shrink_mapping_file(const void* address, std::uintmax_t keep);

}  // namespace platform::testing
