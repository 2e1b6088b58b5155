// State files' bytes as a reader sees them: decoded, split and parsed, never crashed on.
#include <cstddef>
#include <cstdint>
#include <span>

#include "install/custom_actions/toolbox/state_file_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<std::string> text = custom_actions::DecodeStateText(std::span(data, size));
  if (!text) return 0;
  std::optional<custom_actions::WiaOnlyRecord> record = custom_actions::ParseWiaOnlyRecord(*text);
  if (record && record->accepted && record->number > 15) __builtin_trap();
  custom_actions::ParseDecimal(*text);
  custom_actions::ParseDrvcfg(*text);
  // What was read writes back to the same text.
  if (custom_actions::DecodeStateText(custom_actions::EncodeStateText(*text)) != text) __builtin_trap();
  return 0;
}
