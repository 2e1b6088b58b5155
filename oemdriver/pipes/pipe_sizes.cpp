// Available memory from /proc/meminfo (sysinfo where that has no answer).
#include "oemdriver/pipes/pipe_sizes.h"

#include <sys/sysinfo.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace oem {

// Takes the kernel's estimate of available memory, or plain free RAM when that line can't be read,
// and derives a pipe's cap from it. Nothing is cached, so two calls may differ.
std::uint64_t AvailablePhysicalMemory() {
  if (std::FILE* file = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    unsigned long long kib = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, file) != nullptr) {
      found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
    }
    std::fclose(file);
    if (found) return static_cast<std::uint64_t>(kib) * 1024;
  }
  struct sysinfo info{};
  if (sysinfo(&info) != 0) return 0;
  return static_cast<std::uint64_t>(info.freeram) * info.mem_unit;
}

std::int64_t PipeMemoryLimit(std::uint32_t divider, std::int64_t hard_limit) {
  std::uint64_t share = AvailablePhysicalMemory() / std::max<std::uint32_t>(divider, 1);
  // A negative limit becomes 0 before the unsigned cast, where -1 would turn into an enormous cap.
  return static_cast<std::int64_t>(std::min<std::uint64_t>(share, static_cast<std::uint64_t>(std::max<std::int64_t>(hard_limit, 0))));
}

}  // namespace oem
