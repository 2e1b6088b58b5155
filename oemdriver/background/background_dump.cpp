// Writing the background dumps into the log folder.
#include "oemdriver/background/background_dump.h"

#include <cstdio>
#include <cstring>

#include "oemdriver/debuglog/debug_log.h"

namespace oem {

namespace {

void WriteAnew(const char* name, std::span<const std::uint8_t> bytes) {
  // Deleting comes before the emptiness test, so an empty side leaves no file instead of one from
  // an earlier run.
  DeleteDumpFile(name);
  if (!bytes.empty()) DumpToFile(name, bytes.data(), bytes.size());
}

void WriteText(const char* name, const char* text) {
  DeleteDumpFile(name);
  // The length excludes the terminating NUL, so the file holds only the visible text.
  DumpToFile(name, text, std::strlen(text));
}

}  // namespace

void DumpBackgroundRaw(std::span<const std::uint8_t> front, std::span<const std::uint8_t> rear,
                       std::uint32_t raw_pixels, std::uint32_t lines) {
  // Below the dump level nothing is touched, not even deleted, so files from an earlier run stay.
  if (DebugLevel() < kLogLevelDumps) return;
  WriteAnew("ReadBackground_Front.raw", front);
  WriteAnew("ReadBackground_Rear.raw", rear);
  char text[48];
  // Two numbers of up to ten digits with " x " need 24 bytes including the NUL, so 48 is ample.
  std::snprintf(text, sizeof text, "%u x %u", raw_pixels, lines);
  WriteText("ReadBackground.txt", text);
}

void DumpBackgroundOut(std::span<const std::uint8_t> front, std::span<const std::uint8_t> rear,
                       std::uint32_t pixels, std::uint32_t lines) {
  if (DebugLevel() < kLogLevelDumps) return;
  WriteAnew("ReadBackgroundOut_Front.raw", front);
  WriteAnew("ReadBackgroundOut_Rear.raw", rear);
  char text[48];
  std::snprintf(text, sizeof text, "%u x %u", pixels, lines);
  WriteText("ReadBackgroundOut.txt", text);
}

void DumpScanBackground(std::span<const std::uint8_t> front, std::span<const std::uint8_t> rear,
                        std::uint32_t width, std::uint32_t height, std::uint32_t bits) {
  if (DebugLevel() < kLogLevelDumps) return;
  char text[64];
  // The labels take 20 characters and three numbers at most 30, so with the NUL 51 of the 64 bytes
  // are used.
  std::snprintf(text, sizeof text, "Width=%u Height=%u Bits=%u", width, height, bits);
  WriteText("ScanBackgroundDebug.txt", text);
  WriteAnew("ScanBackgroundFront.raw", front);
  WriteAnew("ScanBackgroundRear.raw", rear);
}

}  // namespace oem
