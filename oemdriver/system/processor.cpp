// Time-stamp counter and CPUID, with portable fallbacks.
#include "oemdriver/system/processor.h"

#include <chrono>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <x86intrin.h>
// Defined only where the two headers above are included, so both functions below choose their
// branch by the same test.
#define OEM_HAVE_X86 1
#endif

namespace oem {

std::uint64_t ReadTimeStampCounter() {
#ifdef OEM_HAVE_X86
  // The count is in processor ticks here but in nanoseconds in the other branch, so callers cannot
  // assume a unit.
  return __rdtsc();
#else
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
#endif
}

void ProcessorIdentification(std::uint32_t leaf, std::uint32_t registers[4]) {
  // Cleared first because this is the whole result where there is no CPUID.
  registers[0] = registers[1] = registers[2] = registers[3] = 0;
#ifdef OEM_HAVE_X86
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(leaf, leaf, a, b, c, d);
  registers[0] = a;
  registers[1] = b;
  registers[2] = c;
  registers[3] = d;
#else
  (void)leaf;
#endif
}

}  // namespace oem
