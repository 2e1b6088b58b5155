// Processor routines: the time-stamp counter and processor identification.
#pragma once

#include <cstdint>

namespace oem {

// The processor's 64-bit time-stamp counter (a monotonic nanosecond count on
// processors without one).
std::uint64_t ReadTimeStampCounter();

// CPUID of `leaf` with the leaf also as sub-leaf; EAX, EBX, ECX, EDX stored
// in this order. All zero where the processor has no such instruction.
void ProcessorIdentification(std::uint32_t leaf, std::uint32_t registers[4]);

}  // namespace oem
