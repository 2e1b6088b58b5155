// INI text: line classification by the private-profile rules, queries and
// line-preserving edits.
#include "platform/files/ini_document.h"

#include <unordered_set>

#include "platform/text/case_fold.h"

namespace platform {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool has_line_breaking_char(std::string_view text) {
  // The length 3 is needed to put the NUL in the set; a plain literal would end before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

// Sorts one line by its first non-blank character; entries and bare lines exist only inside a
// section. The raw text and ending are kept beside the trimmed name and value, so queries use the
// trimmed parts while serialize writes the file's own bytes. A line that fits no case, such as "["
// without "]", keeps Line's default kind.
IniDocument::Line IniDocument::classify(std::string text, std::string ending, bool in_section) {
  Line line;
  line.ending = std::move(ending);
  const std::string_view trimmed = trim(text);
  if (text.find('\0') != std::string::npos) {
    line.kind = Kind::Ignored;
  } else if (trimmed.empty()) {
    line.kind = Kind::Blank;
  } else if (trimmed.front() == ';') {
    line.kind = Kind::Comment;
  } else if (trimmed.front() == '[') {
    // The last "]" closes the name, so "[a]b]" is section "a]b", and text after that bracket is
    // left out of it.
    const std::size_t close = trimmed.rfind(']');
    if (close != std::string_view::npos) {
      line.kind = Kind::Section;
      line.name = trim(trimmed.substr(1, close - 1));
    }
  } else if (in_section) {
    // The first "=" divides the line: "a = b = c" gives key "a" and value "b = c".
    const std::size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos) {
      line.kind = Kind::Bare;
      line.name = trimmed;
    } else if (std::string_view key = trim(trimmed.substr(0, equals)); !key.empty()) {
      line.kind = Kind::Entry;
      line.name = key;
      line.value = trim(trimmed.substr(equals + 1));
    }
  }
  // trimmed is a view of text, so the move has to wait until name and value are copied out.
  line.text = std::move(text);
  return line;
}

IniDocument IniDocument::parse(std::string_view text) {
  IniDocument document;
  // The first line ending found becomes the one newline() gives to added lines; later endings of
  // another style stay with their own lines.
  bool newline_known = false;
  bool in_section = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string ending;
    std::string_view content;
    if (end == std::string_view::npos) {
      // A last line without LF gets an empty ending, which lets serialize reproduce the text
      // exactly. set_value has to look for this before it adds a line after it.
      content = text.substr(pos);
      pos = text.size();
    } else {
      content = text.substr(pos, end - pos);
      pos = end + 1;
      ending = "\n";
      if (!content.empty() && content.back() == '\r') {
        content.remove_suffix(1);
        ending = "\r\n";
      }
      if (!newline_known) {
        document.newline_ = ending;
        newline_known = true;
      }
    }
    Line line = classify(std::string(content), std::move(ending), in_section);
    if (line.kind == Kind::Section) in_section = true;
    document.lines_.push_back(std::move(line));
  }
  return document;
}

std::string IniDocument::serialize() const {
  std::string text;
  for (const Line& line : lines_) {
    text += line.text;
    text += line.ending;
  }
  return text;
}

std::string IniDocument::newline() const { return newline_; }

std::optional<std::size_t> IniDocument::find_section(std::string_view section) const {
  section = trim(section);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    // Takes the first header of that name. A later section of the same name is not seen by the
    // lookups, though delete_key and delete_section act on it too.
    if (lines_[i].kind == Kind::Section && iequals(lines_[i].name, section)) return i;
  }
  return std::nullopt;
}

std::size_t IniDocument::section_end(std::size_t header) const {
  std::size_t i = header + 1;
  while (i < lines_.size() && lines_[i].kind != Kind::Section) ++i;
  return i;
}

std::optional<std::size_t> IniDocument::find_entry(std::size_t header, std::string_view key) const {
  key = trim(key);
  const std::size_t end = section_end(header);
  for (std::size_t i = header + 1; i < end; ++i) {
    if (lines_[i].kind == Kind::Entry && iequals(lines_[i].name, key)) return i;
  }
  return std::nullopt;
}

std::optional<std::string> IniDocument::value(std::string_view section, std::string_view key) const {
  std::optional<std::size_t> header = find_section(section);
  if (!header) return std::nullopt;
  std::optional<std::size_t> entry = find_entry(*header, key);
  if (!entry) return std::nullopt;
  return lines_[*entry].value;
}

bool IniDocument::has_section(std::string_view section) const { return find_section(section).has_value(); }

std::vector<std::string> IniDocument::section_names() const {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (const Line& line : lines_) {
    if (line.kind == Kind::Section && seen.insert(fold_case(line.name)).second) names.push_back(line.name);
  }
  return names;
}

std::vector<std::string> IniDocument::key_names(std::string_view section) const {
  std::vector<std::string> names;
  std::optional<std::size_t> header = find_section(section);
  if (!header) return names;
  const std::size_t end = section_end(*header);
  for (std::size_t i = *header + 1; i < end; ++i) {
    if (lines_[i].kind == Kind::Entry) names.push_back(lines_[i].name);
  }
  return names;
}

std::vector<std::string> IniDocument::section_lines(std::string_view section) const {
  std::vector<std::string> result;
  std::optional<std::size_t> header = find_section(section);
  if (!header) return result;
  const std::size_t end = section_end(*header);
  for (std::size_t i = *header + 1; i < end; ++i) {
    const Line& line = lines_[i];
    if (line.kind == Kind::Entry) result.push_back(line.name + "=" + line.value);
    if (line.kind == Kind::Bare) result.push_back(line.name);
  }
  return result;
}

bool IniDocument::valid_section_name(std::string_view section) {
  return !trim(section).empty() && !has_line_breaking_char(section) && section.find(']') == std::string_view::npos;
}

bool IniDocument::valid_key_name(std::string_view key) {
  const std::string_view trimmed = trim(key);
  // A name with "=" would be split too early on rereading, and a leading "[" or ";" would turn the
  // line into a header or a comment.
  return !trimmed.empty() && !has_line_breaking_char(key) && key.find('=') == std::string_view::npos &&
         trimmed.front() != '[' && trimmed.front() != ';';
}

bool IniDocument::valid_value(std::string_view value) { return !has_line_breaking_char(value); }

bool IniDocument::set_value(std::string_view section, std::string_view key, std::string_view value) {
  // Checked before anything changes, so false means the document is untouched.
  if (!valid_section_name(section) || !valid_key_name(key) || !valid_value(value)) return false;
  const std::string section_name(trim(section));
  const std::string key_name(trim(key));
  auto make_entry = [&](const std::string& name) {
    // The text keeps the value as given while the stored value is trimmed, just as a reparse would
    // give it: " x " is written as "key= x " and read as "x".
    return Line{name + "=" + std::string(value), newline(), Kind::Entry, name, std::string(trim(value))};
  };

  std::optional<std::size_t> header = find_section(section_name);
  if (header) {
    if (std::optional<std::size_t> entry = find_entry(*header, key_name)) {
      Line& line = lines_[*entry];
      // Saved because make_entry sets newline(), which would add an ending to a last line that had
      // none.
      const std::string ending = line.ending;
      line = make_entry(line.name);  // keeps the key's spelling in the file
      line.ending = ending;
      return true;
    }
    // The new entry goes before the blank lines that end the section, so they still separate it
    // from the next header. The walk back stops right after this section's own header.
    std::size_t at = section_end(*header);
    while (at > *header + 1 && lines_[at - 1].kind == Kind::Blank) --at;
    // Without an ending here the new entry would run on from the line before it. at is at least
    // header + 1, so the index is valid.
    if (lines_[at - 1].ending.empty()) lines_[at - 1].ending = newline();
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), make_entry(key_name));
    return true;
  }

  if (!lines_.empty()) {
    if (lines_.back().ending.empty()) lines_.back().ending = newline();
    if (lines_.back().kind != Kind::Blank) lines_.push_back(Line{"", newline(), Kind::Blank, {}, {}});
  }
  lines_.push_back(Line{"[" + section_name + "]", newline(), Kind::Section, section_name, {}});
  lines_.push_back(make_entry(key_name));
  return true;
}

bool IniDocument::delete_key(std::string_view section, std::string_view key) {
  section = trim(section);
  key = trim(key);
  bool removed = false;
  bool in_match = false;
  std::vector<Line> kept;
  kept.reserve(lines_.size());
  for (Line& line : lines_) {
    if (line.kind == Kind::Section) in_match = iequals(line.name, section);
    // Does not stop at the first hit: duplicates of the key, and further sections of the same
    // name, are covered too, so value finds nothing afterwards.
    if (in_match && line.kind == Kind::Entry && iequals(line.name, key)) {
      removed = true;
      continue;
    }
    kept.push_back(std::move(line));
  }
  lines_ = std::move(kept);
  return removed;
}

bool IniDocument::delete_section(std::string_view section) {
  section = trim(section);
  bool removed = false;
  bool in_match = false;
  std::vector<Line> kept;
  kept.reserve(lines_.size());
  for (Line& line : lines_) {
    // A header switches the match on or off before the test below, so a matching header goes
    // together with its lines, comments and blanks included.
    if (line.kind == Kind::Section) in_match = iequals(line.name, section);
    if (in_match) {
      removed = true;
      continue;
    }
    kept.push_back(std::move(line));
  }
  lines_ = std::move(kept);
  return removed;
}

std::uint32_t parse_profile_number(std::string_view text) {
  // Control characters count as blanks; the cast keeps bytes from 0x80 up from looking negative
  // and being skipped too.
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  unsigned base = 10;
  // The prefix is looked for after the sign: "0x1F" gives 1 * 16 + 15 = 31, and "-0x10" gives
  // minus 16.
  if (i + 1 < text.size() && text[i] == '0') {
    switch (text[i + 1]) {
      case 'x': case 'X': base = 16; i += 2; break;
      case 'o': case 'O': base = 8; i += 2; break;
      case 'b': case 'B': base = 2; i += 2; break;
      default: break;
    }
  }
  std::uint32_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      break;
    }
    // Ends the number at a digit too large for the base: "12a" gives 12 and "0b12" gives 1.
    if (digit >= base) break;
    value = value * base + digit;  // wraps at 32 bits, as Windows does
  }
  // Negates in unsigned arithmetic, so "-5" gives 4294967291.
  return negative ? 0u - value : value;
}

std::uint32_t profile_int_value(const std::optional<std::string>& raw_value, std::int32_t default_value) {
  if (!raw_value) return static_cast<std::uint32_t>(default_value);
  const std::string_view value = strip_profile_quotes(*raw_value);
  // Only a missing or empty value takes the default; text that starts with no digit, such as
  // "abc", gives 0.
  if (value.empty()) return static_cast<std::uint32_t>(default_value);
  return parse_profile_number(value.substr(0, 29));
}

std::string_view strip_profile_quotes(std::string_view value) {
  // The size test stops a lone quote from serving as both ends. Just one pair is removed, so '"a"'
  // keeps its double quotes.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace platform
