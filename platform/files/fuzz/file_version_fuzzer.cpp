// Feeds arbitrary bytes to the ELF version-section reader.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/files/file_version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)platform::parse_file_version(std::span<const std::uint8_t>(data, size));
  return 0;
}
