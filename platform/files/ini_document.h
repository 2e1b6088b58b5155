// The text of a Windows INI file, read by Windows' private-profile rules and
// edited without disturbing the lines an edit does not touch.
//
// Reading rules: lines end at LF (a CR before it is dropped); leading and
// trailing blanks are ignored; ";" starts a comment line; "[name]" starts a
// section (text after the last "]" is ignored, the name is trimmed); "key =
// value" is an entry (key and value trimmed, the first "=" splits); a line
// without "=" inside a section is listed by section reads only. Lines before
// the first section, "[" without "]", an empty key and lines holding NUL are
// ignored. Names compare without regard to case, and the first section of a
// name and its first entry of a key win.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class IniDocument {
 public:
  // Never fails: whatever cannot be read as a line kind above is ignored, and
  // kept unchanged when the document is written back.
  static IniDocument parse(std::string_view text);
  std::string serialize() const;

  // The trimmed value text, quotes included; nullopt when the section, the key
  // or its "=" is missing.
  std::optional<std::string> value(std::string_view section, std::string_view key) const;
  bool has_section(std::string_view section) const;
  // Section names in file order, each name once (its first spelling).
  std::vector<std::string> section_names() const;
  // Key names of the section's entries, in file order.
  std::vector<std::string> key_names(std::string_view section) const;
  // The section's lines as a section read gives them: "key=value" for entries,
  // the bare text for lines without "="; comments and blank lines left out.
  std::vector<std::string> section_lines(std::string_view section) const;

  // Whether a name or value can be written: no CR, LF or NUL; a key without
  // "=" and not starting with "[" or ";"; a section name without "]"; neither
  // empty after trimming.
  static bool valid_section_name(std::string_view section);
  static bool valid_key_name(std::string_view key);
  static bool valid_value(std::string_view value);

  // Sets a key, replacing its first entry in the section or adding one after
  // the section's last line (a new section goes at the end). Returns false,
  // changing nothing, for names or values that are not valid.
  bool set_value(std::string_view section, std::string_view key, std::string_view value);
  // Removes every entry of the key in every section of that name; false when
  // there was none.
  bool delete_key(std::string_view section, std::string_view key);
  // Removes every section of that name with all its lines; false when there was none.
  bool delete_section(std::string_view section);

 private:
  enum class Kind { Ignored, Blank, Comment, Section, Entry, Bare };
  struct Line {
    std::string text;    // as read, without its line end
    std::string ending;  // "\r\n", "\n" or "" (last line without one)
    Kind kind = Kind::Ignored;
    std::string name;   // section name, key name, or the bare text
    std::string value;  // entry value
  };

  static Line classify(std::string text, std::string ending, bool in_section);
  std::optional<std::size_t> find_section(std::string_view section) const;
  std::size_t section_end(std::size_t header) const;  // index after the section's last line
  std::optional<std::size_t> find_entry(std::size_t header, std::string_view key) const;
  std::string newline() const;

  std::vector<Line> lines_;
  std::string newline_ = "\r\n";
};

// The number GetPrivateProfileInt makes of a value: leading blanks, a sign,
// then "0x" hex, "0o" octal, "0b" binary or decimal digits up to the first
// other character, wrapping at 32 bits; no digits give 0.
std::uint32_t parse_profile_number(std::string_view text);

// GetPrivateProfileInt's result for a raw value (nullopt when the key is
// missing): the default for a missing or empty value, else the number of the
// quote-stripped value's first 29 characters (Windows reads it through a
// 30-character buffer).
std::uint32_t profile_int_value(const std::optional<std::string>& raw_value, std::int32_t default_value);

// The value with one pair of matching surrounding quotes (" or ') removed,
// as GetPrivateProfileString returns it.
std::string_view strip_profile_quotes(std::string_view value);

}  // namespace platform
