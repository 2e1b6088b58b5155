// Fuzzes the diagnostics configuration reader: any text parses without harm,
// and what it gives survives a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/diagnostics/diag_config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using framework::diagnostics::DiagConfig;
  const DiagConfig first = DiagConfig::Parse(std::string(reinterpret_cast<const char*>(data), size));
  const std::string written = first.Serialize();
  if (DiagConfig::Parse(written).Serialize() != written) std::abort();
  return 0;
}
