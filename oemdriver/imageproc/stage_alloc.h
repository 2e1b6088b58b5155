// Allocation for stage state and output that reports failure instead of
// throwing, with a per-thread failure injection so tests can reach every
// out-of-memory path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace oemdriver::imageproc {

namespace detail {
// Number of allocations on this thread still to succeed before one fails;
// negative means never fail.
inline thread_local long allocations_before_failure = -1;
bool ShouldFailAllocation();
}  // namespace detail

// Uninitialised bytes, or null when memory runs out.
std::unique_ptr<std::uint8_t[]> AllocateBytes(std::size_t count);

// Value-initialised array of T, or null when memory runs out.
template <class T>
std::unique_ptr<T[]> AllocateArray(std::size_t count) {
  if (detail::ShouldFailAllocation()) return nullptr;
  try {
    return std::make_unique<T[]>(count);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// A state object, or null when memory runs out.
template <class T>
std::unique_ptr<T> AllocateState() {
  if (detail::ShouldFailAllocation()) return nullptr;
  try {
    return std::make_unique<T>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Makes the allocation after `successes` more succeed fail, on this thread,
// while the guard lives.
class ScopedAllocationFailure {
 public:
  explicit ScopedAllocationFailure(long successes) { detail::allocations_before_failure = successes; }
  ~ScopedAllocationFailure() { detail::allocations_before_failure = -1; }
  ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
  ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;
};

}  // namespace oemdriver::imageproc
