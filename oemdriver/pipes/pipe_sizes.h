// How much a pipe may take in memory, and the 2 MiB rounding of its sizes.
#pragma once

#include <cstdint>

namespace oem {

inline constexpr std::int64_t kPipeBlockSize = 0x200000;

// Whole 2 MiB units, one more when the size already is a multiple: 0 and
// 2 MiB give 2 MiB and 4 MiB.
constexpr std::int64_t RoundPipeSize(std::int64_t size) {
  if (size < 0) size = 0;
  return (size + kPipeBlockSize) / kPipeBlockSize * kPipeBlockSize;
}

// Physical memory the system can still hand out, in bytes.
std::uint64_t AvailablePhysicalMemory();

// What one pipe of a job may hold in memory: the available memory divided
// by the job's divider, capped by its disk-mode hard limit.
std::int64_t PipeMemoryLimit(std::uint32_t divider, std::int64_t hard_limit);

}  // namespace oem
