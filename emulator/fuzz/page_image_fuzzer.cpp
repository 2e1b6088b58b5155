// Fuzzes page images as a folder may hold them: the PNM header parser on raw
// bytes, and whole files (PNG or PNM, by the first byte) through the check a
// load runs and the row reader a scan uses. Anything must be refused with a
// message or read to its end, never crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "emulator/scan/page_file.h"

namespace {

// Small pages only: a valid header may state a huge one, and reading it
// whole would measure zlib, not find faults.
constexpr std::uint64_t kFuzzMaxPixels = 1u << 20;

std::filesystem::path scratch(const char* extension) {
  return std::filesystem::temp_directory_path() /
         ("dune9x-page-fuzz-" + std::to_string(::getpid()) + extension);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  try {
    emulator::parse_pnm_header(bytes);
  } catch (const std::runtime_error&) {
  }
  const std::filesystem::path file = scratch((data[0] & 1) != 0 ? ".png" : ".pnm");
  if (std::FILE* out = std::fopen(file.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  try {
    const emulator::PageFileInfo info = emulator::check_page_file(file, kFuzzMaxPixels);
    const emulator::FilePage page(file, info);
    std::vector<std::uint8_t> row(std::size_t{info.width} * 3);
    for (std::uint32_t y = 0; y < info.height; ++y) page.row(y, row);
    if (info.height > 1) page.row(0, row);  // back to the top starts over
  } catch (const std::runtime_error&) {
  }
  std::filesystem::remove(file);
  return 0;
}
