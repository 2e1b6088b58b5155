// Memory mapped in at once (see map_in.h).
#include "platform/memory/map_in.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

void map_in(void* address, std::size_t length) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(address) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(address) + length) / page * page;
  if (end <= begin || ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) != 0) return;
  // Under a hypervisor that keeps page tables of its own, a page entered
  // here still costs its first access dearly (a sheet's payload: hundreds
  // of milliseconds, on the copy that needed it). Each page is read once now:
  // only those the call made resident, as an emulator may take the call as
  // a hint it ignores, and a page past a file's end is never resident.
  const std::size_t pages = (end - begin) / page;
  std::vector<unsigned char> resident(pages);
  if (::mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()) != 0) return;
  for (std::size_t index = 0; index < pages; ++index) {
    if ((resident[index] & 1) == 0) continue;
    static_cast<void>(*reinterpret_cast<volatile const std::uint8_t*>(begin + index * page));
  }
}

}  // namespace platform
