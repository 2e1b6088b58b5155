// CPUID probe for the stages' processor variants.
#include "oemdriver/imageproc/simd_flags.h"

#include "oemdriver/system/processor.h"

namespace oemdriver::imageproc {

std::uint32_t ReadSimdFlags() {
  std::uint32_t flags = 0;
  std::uint32_t regs[4];  // EAX, EBX, ECX, EDX
  oem::ProcessorIdentification(0, regs);
  if (regs[0] >= 1) {
    oem::ProcessorIdentification(1, regs);
    const std::uint32_t ecx = regs[2], edx = regs[3];
    if (edx & (1u << 23)) flags |= kSimdMmx;
    if (edx & (1u << 25)) flags |= kSimdSse;
    if (edx & (1u << 26)) flags |= kSimdSse2;
    if (ecx & (1u << 0)) flags |= kSimdSse3;
    if (ecx & (1u << 9)) flags |= kSimdSsse3;
    if (ecx & (1u << 19)) flags |= kSimdSse41;
    if (ecx & (1u << 20)) flags |= kSimdSse42;
  }
#if defined(__i386__) || defined(__x86_64__)
  // The probe also asks whether the system keeps the wide registers.
  if (__builtin_cpu_supports("avx2")) flags |= kSimdAvx2;
  if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi")) flags |= kSimdAvx512Vbmi;
#endif
  oem::ProcessorIdentification(0x80000000u, regs);
  if (regs[0] > 0x80000001u) {
    oem::ProcessorIdentification(0x80000001u, regs);
    if (regs[3] & (1u << 31)) flags |= kSimd3DNow;
  }
  return flags;
}

}  // namespace oemdriver::imageproc
