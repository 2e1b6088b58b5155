// Fuzzes the INF reader: any bytes parse, every lookup answers, and a line's
// text is its fields joined.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/files/inf_document.h"

// Parses arbitrary bytes as an INF, calls the lookups on the result, then walks each section line
// by line and aborts where two ways of reaching the same data disagree.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using platform::InfDocument;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const InfDocument inf = InfDocument::parse(text);
  (void)inf.is_win4();
  (void)inf.inf_class();
  (void)inf.hardware_ids("NTamd64");
  (void)inf.string_value("HAL_MODEL");
  for (const std::string& name : inf.section_names()) {
    // find_first_line uses this same name lookup, so a listed name must be found again.
    if (!inf.has_section(name)) std::abort();
    for (auto at = inf.find_first_line(name, std::nullopt); at; at = inf.find_next_line(*at)) {
      const platform::InfLine* line = inf.line(*at);
      if (line == nullptr) std::abort();
      std::string joined;
      // Rebuilds what line_text returns; the comma goes before each field except the first.
      for (std::size_t i = 0; i < line->fields.size(); ++i) joined += (i ? "," : "") + line->fields[i];
      const std::string line_text = inf.line_text(*at);
      if (joined != line_text) std::abort();
      std::uint32_t required = 0;
      (void)platform::inf_text_fits(line_text, 64, required);
      // The count includes the ending NUL, so even an empty line needs 1.
      if (required == 0) std::abort();
      if (line->key) (void)inf.find_next_match_line(*at, *line->key);
    }
  }
  return 0;
}
