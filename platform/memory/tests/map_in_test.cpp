// Pages mapped in at once: the whole pages inside the range, none outside.
#include "platform/memory/map_in.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

TEST(MapIn, MapsTheWholePagesInsideTheRangeOnly) {
  if (sizeof(void*) == 4) {
    // The x86 build runs under a user-mode emulator, whose memory advice
    // maps nothing in.
    GTEST_SKIP() << "residence is the emulator's";
  }
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  constexpr std::size_t kPages = 8;
  struct Case {
    const char* name;
    std::size_t offset;
    std::size_t length;
    std::string resident;  // a character a page: 1 in, 0 not
  };
  const std::vector<Case> cases = {
      {"whole pages", page, 3 * page, "01110000"},
      {"ragged ends", page + 100, 4 * page, "00111000"},
      {"inside one page", 2 * page + 1, page - 2, "00000000"},
      {"everything", 0, kPages * page, "11111111"},
  };
  for (const Case& c : cases) {
    void* mapped = ::mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* base = static_cast<unsigned char*>(mapped);
    platform::map_in(base + c.offset, c.length);
    std::vector<unsigned char> in(kPages);
    ASSERT_EQ(::mincore(base, kPages * page, in.data()), 0);
    std::string seen;
    for (unsigned char one : in) seen += (one & 1) != 0 ? '1' : '0';
    EXPECT_EQ(seen, c.resident) << c.name;
    ::munmap(mapped, kPages * page);
  }
}

// A shared file's view that runs past the file's end: the pages beyond it
// cannot be mapped in, and reading them would be a SIGBUS. The call leaves
// such a range alone and the process goes on.
TEST(MapIn, LeavesARangePastAFilesEndUntouched) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  char name[] = "/tmp/map_in_test_XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(page)), 0);
  void* mapped = ::mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  platform::map_in(mapped, 4 * page);
  static_cast<unsigned char*>(mapped)[0] = 1;  // the file's own page is still usable
  EXPECT_EQ(static_cast<unsigned char*>(mapped)[0], 1);
  ::munmap(mapped, 4 * page);
}

}  // namespace
