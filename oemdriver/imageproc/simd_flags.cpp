// CPUID probe for the stages' processor variants.
#include "oemdriver/imageproc/simd_flags.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace oemdriver::imageproc {

std::uint32_t ReadSimdFlags() {
  std::uint32_t flags = 0;
#if defined(__i386__) || defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    if (edx & (1u << 23)) flags |= kSimdMmx;
    if (edx & (1u << 25)) flags |= kSimdSse;
    if (edx & (1u << 26)) flags |= kSimdSse2;
    if (ecx & (1u << 0)) flags |= kSimdSse3;
    if (ecx & (1u << 9)) flags |= kSimdSsse3;
    if (ecx & (1u << 19)) flags |= kSimdSse41;
    if (ecx & (1u << 20)) flags |= kSimdSse42;
  }
  const unsigned highest = __get_cpuid_max(0x80000000u, nullptr);
  if (highest > 0x80000001u && __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx)) {
    if (edx & (1u << 31)) flags |= kSimd3DNow;
  }
#endif
  return flags;
}

}  // namespace oemdriver::imageproc
