// A block of a side's size, freed and taken again, lands in pages already
// there: touching it again faults (almost) nothing in.
#include "platform/memory/freed_memory.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

long ResidentKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Heap a thread freed goes back with a trim, as the main thread's does: a
// resident process idles small after a job whose threads held tens of
// megabytes. In a process of its own, whose first thread starts after the
// setting, as in the programs.
TEST(FreedMemory, HeapAThreadFreedGoesBackWithATrim) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers bring an allocator of their own";
#endif
  if (sizeof(void*) == 4) {
    // The x86 build runs under a user-mode emulator, which does not hand the
    // pages a trim lets go of back to the system.
    GTEST_SKIP() << "resident size is the emulator's";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::KeepFreedMemoryForReuse();
        constexpr std::size_t kBuffer = 1024 * 1024;
        constexpr long kBuffersKib = 48 * 1024;
        const long before = ResidentKib();
        std::thread([] {
          std::vector<std::unique_ptr<std::uint8_t[]>> buffers;
          for (long i = 0; i < kBuffersKib / 1024; ++i) {
            buffers.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kBuffer));
            Fill(buffers.back().get(), static_cast<int>(i), kBuffer);
          }
        }).join();
        const long freed = ResidentKib();
        malloc_trim(0);
        const long after = ResidentKib();
        std::fprintf(stderr, "before %ld KiB, freed %ld KiB, trimmed %ld KiB\n", before, freed, after);
        std::exit(freed > before + kBuffersKib / 2 && after < before + kBuffersKib / 4 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
