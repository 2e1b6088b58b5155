// A block of a side's size, freed and taken again, lands in pages already
// there: touching it again faults (almost) nothing in.
#include "platform/memory/freed_memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>

namespace {

long ThreadMinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// Fills the block where the compiler cannot drop the stores (nor the block).
void Fill(void* block, int value, std::size_t bytes) {
  std::memset(block, value, bytes);
  asm volatile("" : : "g"(block) : "memory");
}

TEST(FreedMemory, ASideSizedBlockTakenAgainIsNotFaultedInAgain) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers bring an allocator of their own";
#endif
  platform::KeepFreedMemoryForReuse();
  // Colour letter side at 300 dpi, and one a few lines longer after it.
  for (std::size_t bytes : {std::size_t{2550} * 3300 * 3, std::size_t{2550} * 3310 * 3}) {
    SCOPED_TRACE(bytes);
    void* first = std::malloc(bytes);
    ASSERT_NE(first, nullptr);
    Fill(first, 0x5A, bytes);
    std::free(first);
    void* again = std::malloc(bytes);
    ASSERT_NE(again, nullptr);
    const long before = ThreadMinorFaults();
    Fill(again, 0xA5, bytes);
    const long faults = ThreadMinorFaults() - before;
    std::free(again);
    EXPECT_LT(faults, static_cast<long>(bytes / 4096 / 100)) << "pages faulted in again";
  }
}

}  // namespace
