// The option text of a scan description, as any bytes a caller may pass.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "buttonhw/records/scan_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ScanOptions options = ParseScanOptions(text);
  if (options.has_text != !text.empty()) __builtin_trap();
  // A number is only ever read from digits that are there.
  if (options.bit_depth_reduction && text.find("BDR=") == std::string_view::npos) __builtin_trap();
  return 0;
}
