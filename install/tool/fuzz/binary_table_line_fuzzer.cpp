// Fuzzes BinaryTablePaths.ini lines: an accepted line always names a plain
// source file and a destination inside its shell folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "install/tool/binary_table_line.h"
#include "platform/files/path_mapping.h"

namespace {

// Parses arbitrary bytes as an ini line, once for each bitness, and aborts when an accepted entry
// breaks a rule the installer builds its paths on. Rejected lines are skipped.
bool HasSeparator(std::string_view name) { return name.find_first_of("\\/:") != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  for (bool is64 : {true, false}) {
    const std::optional<installer::BinaryTablePathsLine> entry = installer::ParseBinaryTablePathsLine(line, is64);
    if (!entry) continue;
    // ".." contains no separator, so it needs a test of its own.
    if (entry->source_name.empty() || HasSeparator(entry->source_name) || entry->source_name == "..") std::abort();
    if (entry->dest_name.empty() || HasSeparator(entry->dest_name)) std::abort();
    if (entry->use_count_type < 0 || entry->use_count_type > 2) std::abort();
    const std::optional<std::string> normal = platform::normalize_windows_path(entry->dest_path());
    // rfind from position 0 matches only at the start, making this a prefix test. A destination
    // that can't be normalized is not tested.
    if (normal && normal->rfind(entry->base_folder, 0) != 0) std::abort();
  }
  return 0;
}
