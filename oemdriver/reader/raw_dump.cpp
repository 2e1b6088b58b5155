// Naming and writing the reader's raw dump files.
#include "oemdriver/reader/raw_dump.h"

#include <cstdio>

#include "oemdriver/debuglog/debug_log.h"

namespace oem {

namespace {

// Names, deletes and appends the two raw dump files of a page; below the dump log level both
// functions return at once. Page 7 gives "APRawFront007.raw", and ten digits still fit in 32
// characters.
struct DumpNames {
  char front[32];
  char rear[32];
  explicit DumpNames(std::uint32_t page) {
    std::snprintf(front, sizeof front, "APRawFront%03u.raw", page);
    std::snprintf(rear, sizeof rear, "APRawRear%03u.raw", page);
  }
};

}  // namespace

void DeleteReaderDumps(std::uint32_t page) {
  if (DebugLevel() < kLogLevelDumps) return;
  const DumpNames names(page);
  DeleteDumpFile(names.front);
  DeleteDumpFile(names.rear);
}

void DumpReaderBytes(std::uint32_t page, const std::uint8_t* front, const std::uint8_t* rear, std::uint32_t size) {
  // An empty read stops here and touches no file.
  if (DebugLevel() < kLogLevelDumps || size == 0) return;
  const DumpNames names(page);
  if (front != nullptr) DumpToFile(names.front, front, size);
  if (rear != nullptr) DumpToFile(names.rear, rear, size);
}

}  // namespace oem
