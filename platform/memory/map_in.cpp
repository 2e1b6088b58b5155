// Pages mapped in at once (see map_in.h).
#include "platform/memory/map_in.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

void MapPagesIn(void* address, std::size_t length) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(address) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(address) + length) / page * page;
#ifdef MADV_POPULATE_WRITE
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

}  // namespace platform
