// Failure-reporting allocation for stages.
#include "oemdriver/imageproc/stage_alloc.h"

namespace oemdriver::imageproc {

// Counts down this thread's injected failure: from 2, two allocations succeed, the third returns
// null and resets the count to -1. AllocateBytes reports a real std::bad_alloc as null too.
bool detail::ShouldFailAllocation() {
  long& left = allocations_before_failure;
  if (left < 0) return false;
  if (left == 0) {
    left = -1;
    return true;
  }
  --left;
  return false;
}

std::unique_ptr<std::uint8_t[]> AllocateBytes(std::size_t count) {
  if (detail::ShouldFailAllocation()) return nullptr;
  try {
    return std::make_unique_for_overwrite<std::uint8_t[]>(count);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace oemdriver::imageproc
