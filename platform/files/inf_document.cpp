// INF text: lines, fields and string substitution, and the lookups the
// setup functions offer over them.
#include "platform/files/inf_document.h"

#include <unordered_set>

#include "platform/text/case_fold.h"
#include "platform/text/utf.h"

namespace platform {

namespace {

// LF is not a blank here; parse cuts the text at each LF before it trims a line.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The line up to a ";" that lies outside quotes.
std::string_view strip_comment(std::string_view line) {
  // A doubled quote flips this twice and so changes nothing. In a="x;y" ;note the cut comes at the
  // second semicolon.
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ';' && !quoted) return line.substr(0, i);
  }
  return line;
}

// Splits at every `separator` outside quotes; at most `limit` pieces (the
// last one keeps the rest).
std::vector<std::string_view> split_unquoted(std::string_view text, char separator, std::size_t limit) {
  std::vector<std::string_view> pieces;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    // Counting the piece still to come keeps the total within the limit: with limit 2, a=b=c gives
    // "a" and "b=c".
    if (text[i] == separator && !quoted && pieces.size() + 1 < limit) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // The tail is added even when empty, so the result has at least one piece, and "a," gives "a"
  // and "".
  pieces.push_back(text.substr(start));
  return pieces;
}

// Removes quotes; "" inside quotes is one quote character.
std::string unquote(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') {
      out += text[i];
    } else if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
      // Takes both characters of the pair and stays inside the quotes: "say ""hi""" becomes say
      // "hi".
      out += '"';
      ++i;
    } else {
      quoted = !quoted;
    }
  }
  return out;
}

std::string join(const std::vector<std::string>& fields) {
  std::string text;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += ',';
    text += fields[i];
  }
  return text;
}

constexpr std::string_view kStringsSection = "Strings";

}  // namespace

// Works in two stages. The loop over the text joins continued lines and passes each logical line
// to finish_line, which opens sections and stores the other lines raw with their section index.
// Only then does read_line split and substitute them, because [Strings] may stand after the lines
// that use it.
InfDocument InfDocument::parse(std::string_view text) {
  InfDocument document;
  std::vector<RawLine> raw;
  std::optional<std::size_t> current;
  std::string pending;  // a line continued with "\"
  bool continued = false;

  auto finish_line = [&](std::string logical) {
    const std::string_view trimmed = trim(logical);
    if (trimmed.empty()) return;
    if (trimmed.front() == '[') {
      // The first "]" closes the name, so "[a]b]" opens section "a"; a header without one leaves
      // the current section open.
      const std::size_t close = trimmed.find(']');
      if (close == std::string_view::npos) return;
      const std::string name(trim(trimmed.substr(1, close - 1)));
      current = document.find_section(name);
      // A repeated name reuses the old index, so its lines join the earlier section. A new index
      // is the size before push_back, which keeps section_index_ in step with sections_.
      if (!current) {
        current = document.sections_.size();
        document.section_index_.emplace(fold_case(name), *current);
        document.sections_.push_back(Section{name, {}});
      }
      return;
    }
    if (current) raw.push_back(RawLine{*current, std::string(trimmed)});
  };

  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view physical = text.substr(pos, end - pos);
    pos = end + 1;
    if (!physical.empty() && physical.back() == '\r') physical.remove_suffix(1);

    std::string_view content = strip_comment(physical);
    while (!content.empty() && is_blank(content.back())) content.remove_suffix(1);
    const bool continues = !content.empty() && content.back() == '\\';
    if (continues) content.remove_suffix(1);
    if (continued) {
      pending += content;
    } else {
      pending.assign(content);
    }
    continued = continues;
    if (!continues) finish_line(std::move(pending));
    if (end == text.size()) break;
  }
  // Text that ends right after a backslash has no next line to complete it, so the pending part is
  // finished here.
  if (continued) finish_line(std::move(pending));

  // [Strings] first, so every other line can be substituted from it.
  const std::optional<std::size_t> strings = document.find_section(kStringsSection);
  for (const RawLine& line : raw) {
    if (strings && line.section == *strings) {
      InfLine read = document.read_line(line.text, true);
      // emplace keeps the first value of a repeated key. The fields are joined, so x = a,b is
      // stored as "a,b".
      if (read.key) document.strings_.emplace(fold_case(*read.key), join(read.fields));
      document.sections_[line.section].lines.push_back(std::move(read));
    }
  }
  for (const RawLine& line : raw) {
    if (!strings || line.section != *strings) {
      document.sections_[line.section].lines.push_back(document.read_line(line.text, false));
    }
  }
  return document;
}

InfLine InfDocument::read_line(std::string_view text, bool strings_section) const {
  auto value_of = [&](std::string_view piece) {
    std::string unquoted = unquote(trim(piece));
    return strings_section ? unquoted : substitute(unquoted);
  };
  InfLine line;
  // Splits before value_of substitutes, so an "=" or "," that comes from a [Strings] value does
  // not create a key or a field.
  std::vector<std::string_view> parts = split_unquoted(text, '=', 2);
  std::string_view body = text;
  if (parts.size() == 2) {
    line.key = value_of(parts[0]);
    body = parts[1];
  }
  // split_unquoted gives at least one piece, so "key =" yields one empty field rather than none.
  for (std::string_view piece : split_unquoted(body, ',', SIZE_MAX)) line.fields.push_back(value_of(piece));
  return line;
}

std::string InfDocument::substitute(std::string_view text) const {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('%', pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('%', open + 1);
    // A lone "%" has no partner; pos still stands before it, so the tail copy below keeps it, as
    // in "50% off".
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    const std::string_view name = text.substr(open + 1, close - open - 1);
    if (name.empty()) {
      out += '%';
    } else if (std::optional<std::string> value = string_value(name)) {
      out += *value;
    } else {
      out.append(text.substr(open, close - open + 1));
    }
    // The closing "%" is used up even for an unknown name: in "%a%b%" with a unknown, "%a%" is
    // copied and "b%" is left as plain text.
    pos = close + 1;
  }
  out.append(text.substr(pos));
  return out;
}

std::optional<std::size_t> InfDocument::find_section(std::string_view section) const {
  const auto found = section_index_.find(fold_case(trim(section)));
  if (found == section_index_.end()) return std::nullopt;
  return found->second;
}

bool InfDocument::is_win4() const {
  const std::optional<InfContext> at = find_first_line("Version", "Signature");
  if (!at) return false;
  const std::string signature = line_text(*at);
  return iequals(signature, "$Windows NT$") || iequals(signature, "$Chicago$") || iequals(signature, "$Windows 95$");
}

bool InfDocument::has_section(std::string_view section) const { return find_section(section).has_value(); }

std::vector<std::string> InfDocument::section_names() const {
  std::vector<std::string> names;
  for (const Section& section : sections_) names.push_back(section.name);
  return names;
}

std::optional<InfContext> InfDocument::find_first_line(std::string_view section, std::optional<std::string_view> key,
                                                       Win32Error* error) const {
  const std::optional<std::size_t> index = find_section(section);
  if (!index) {
    if (error) *error = kErrorSectionNotFound;
    return std::nullopt;
  }
  const std::vector<InfLine>& lines = sections_[*index].lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Without a key the first line matches; with one, lines that have no key are passed over. An
    // existing but empty section gives the line error, not the section error.
    if (!key || (lines[i].key && iequals(*lines[i].key, *key))) {
      if (error) *error = kErrorSuccess;
      return InfContext{*index, i};
    }
  }
  if (error) *error = kErrorLineNotFound;
  return std::nullopt;
}

std::optional<InfContext> InfDocument::find_next_line(InfContext context, Win32Error* error) const {
  // Checks both indexes, so a context that does not fit this document ends the search instead of
  // reading out of range.
  if (context.section < sections_.size() && context.line + 1 < sections_[context.section].lines.size()) {
    if (error) *error = kErrorSuccess;
    return InfContext{context.section, context.line + 1};
  }
  if (error) *error = kErrorLineNotFound;
  return std::nullopt;
}

std::optional<InfContext> InfDocument::find_next_match_line(InfContext context, std::string_view key,
                                                            Win32Error* error) const {
  // Starts after the given line, so passing back each result moves on through the matches. The
  // inner calls omit error, which is set once the outcome is known.
  for (std::optional<InfContext> next = find_next_line(context); next; next = find_next_line(*next)) {
    const InfLine& candidate = sections_[next->section].lines[next->line];
    if (candidate.key && iequals(*candidate.key, key)) {
      if (error) *error = kErrorSuccess;
      return next;
    }
  }
  if (error) *error = kErrorLineNotFound;
  return std::nullopt;
}

const InfLine* InfDocument::line(InfContext context) const {
  if (context.section >= sections_.size() || context.line >= sections_[context.section].lines.size()) return nullptr;
  return &sections_[context.section].lines[context.line];
}

std::string InfDocument::line_text(InfContext context) const {
  const InfLine* found = line(context);
  return found ? join(found->fields) : std::string();
}

std::optional<std::string> InfDocument::string_value(std::string_view key) const {
  const auto found = strings_.find(fold_case(trim(key)));
  if (found == strings_.end()) return std::nullopt;
  return found->second;
}

std::optional<InfClass> InfDocument::inf_class(Win32Error* error) const {
  const std::optional<InfContext> guid = find_first_line("Version", "ClassGUID");
  const std::optional<InfContext> name = find_first_line("Version", "Class");
  // An entry that is present but empty counts as missing.
  if (!guid || !name || line_text(*guid).empty() || line_text(*name).empty()) {
    if (error) *error = kErrorInvalidClass;
    return std::nullopt;
  }
  if (error) *error = kErrorSuccess;
  return InfClass{line_text(*guid), line_text(*name)};
}

std::vector<InfModel> InfDocument::models(std::string_view platform) const {
  std::vector<InfModel> result;
  const std::optional<std::size_t> manufacturers = find_section("Manufacturer");
  if (!manufacturers) return result;
  for (const InfLine& manufacturer : sections_[*manufacturers].lines) {
    if (manufacturer.fields.empty() || manufacturer.fields.front().empty()) continue;
    std::string section_name = manufacturer.fields.front();
    for (std::size_t i = 1; i < manufacturer.fields.size(); ++i) {
      const std::string& decoration = manufacturer.fields[i];
      // For platform "NTamd64", "NTamd64.10.0" matches but "NTamd64x" does not. The size test also
      // keeps the index of the "." in range.
      if (iequals(decoration, platform) ||
          (decoration.size() > platform.size() && iequals(decoration.substr(0, platform.size()), platform) &&
           decoration[platform.size()] == '.')) {
        section_name += "." + decoration;
        break;
      }
    }
    const std::optional<std::size_t> models = find_section(section_name);
    // When a decoration matched but its section is absent, the manufacturer is skipped; the
    // undecorated section is not tried.
    if (!models) continue;
    for (const InfLine& line : sections_[*models].lines) {
      if (!line.key || line.fields.empty()) continue;
      // The first field is the install section and the fields after it are hardware ids. The
      // section name is taken from sections_, so it has the spelling of its first header.
      InfModel model{sections_[*models].name, *line.key, line.fields.front(), {}};
      for (std::size_t i = 1; i < line.fields.size(); ++i) {
        if (!line.fields[i].empty()) model.hardware_ids.push_back(line.fields[i]);
      }
      result.push_back(std::move(model));
    }
  }
  return result;
}

std::vector<std::string> InfDocument::hardware_ids(std::string_view platform) const {
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  for (const InfModel& model : models(platform)) {
    for (const std::string& id : model.hardware_ids) {
      if (seen.insert(fold_case(id)).second) ids.push_back(id);
    }
  }
  return ids;
}

Win32Error inf_text_fits(std::string_view text, std::uint32_t buffer_chars, std::uint32_t& required) {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::optional<char32_t> code_point = decode_utf8(text, pos);
    if (!code_point) {
      ++pos;  // a stray byte counts as one character
      ++units;
      continue;
    }
    // Code points above 0xFFFF take a surrogate pair in UTF-16: "a" plus one such character is 1 +
    // 2 units, so required becomes 4 with the NUL.
    units += *code_point > 0xFFFF ? 2 : 1;
  }
  required = static_cast<std::uint32_t>(units + 1);
  return required > buffer_chars ? kErrorInsufficientBuffer : kErrorSuccess;
}

}  // namespace platform
