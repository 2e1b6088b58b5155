// Fuzzes the INI reader and its edits: any bytes parse, write back unchanged,
// and an edit reads back without disturbing what it did not touch.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/files/ini_document.h"
#include "platform/text/case_fold.h"

// Parses arbitrary bytes as an INI, checks that they write back byte for byte, then sets, rereads
// and deletes a key and its section, aborting at the first mismatch. The set value is looked up in
// a fresh parse, so the written text is tested and not just the lines in memory.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using platform::IniDocument;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  IniDocument document = IniDocument::parse(text);
  if (document.serialize() != text) std::abort();

  (void)platform::parse_profile_number(text);
  (void)platform::profile_int_value(std::string(text.substr(0, 64)), 7);
  const auto names = document.section_names();
  for (const std::string& name : names) {
    (void)document.key_names(name);
    (void)document.section_lines(name);
  }

  const std::string section = names.empty() ? std::string("Fuzz") : names.front();
  // A parsed name such as "a]b" from "[a]b]" can be read but not written, so the edit steps are
  // skipped.
  if (!IniDocument::valid_section_name(section)) return 0;
  const auto other = names.size() > 1 ? names.back() : std::string("Missing");
  const auto other_lines = document.section_lines(other);

  if (!document.set_value(section, "FuzzKey", " fuzz value ")) std::abort();
  IniDocument reread = IniDocument::parse(document.serialize());
  if (reread.value(section, "fuzzkey") != "fuzz value") std::abort();
  // An input whose one section is named "missing" makes both names the same section, which the
  // edit does change.
  if (!platform::iequals(section, other) && reread.section_lines(other) != other_lines) std::abort();

  if (!reread.delete_key(section, "FUZZKEY") || reread.value(section, "FuzzKey").has_value()) std::abort();
  reread.delete_section(section);
  if (IniDocument::parse(reread.serialize()).has_section(section)) std::abort();
  return 0;
}
