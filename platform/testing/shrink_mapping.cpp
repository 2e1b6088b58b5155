// The file behind an address, found in the process's own map.
#include "platform/testing/shrink_mapping.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/process/unique_fd.h"

namespace platform::testing {

bool shrink_mapping_file(const void* address, std::uintmax_t keep) {
  const auto wanted = reinterpret_cast<std::uintptr_t>(address);
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return false;
  std::string file;
  std::uintmax_t at = 0;
  char line[4096];
  while (file.empty() && std::fgets(line, sizeof line, maps) != nullptr) {
    std::uintmax_t from = 0;
    std::uintmax_t to = 0;
    std::uintmax_t offset = 0;
    int path_at = 0;
    if (std::sscanf(line, "%jx-%jx %*s %jx %*s %*s %n", &from, &to, &offset, &path_at) < 3 || path_at == 0) continue;
    if (wanted < from || wanted >= to) continue;
    file = line + path_at;
    file.erase(file.find_last_not_of(" \n") + 1);
    at = offset + (wanted - from);
  }
  std::fclose(maps);
  if (file.empty() || file.front() != '/') return false;
  const UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  return fd.valid() && ::ftruncate(fd.get(), static_cast<off_t>(at + keep)) == 0;
}

}  // namespace platform::testing
