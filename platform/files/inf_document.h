// The text of a device setup information (INF) file, read by the setup
// functions' rules: sections, entries, fields, quotes, comments and string
// substitution.
//
// Reading rules: lines end at LF (a CR before it is dropped); a "\" as the
// last character before the line end (blanks after it allowed) joins the next
// line; ";" outside quotes starts a comment; "[name]" starts a section (the
// name is trimmed; sections of one name are merged in file order); lines
// before the first section and "[" lines without "]" are ignored. A line is
// "key = fields" when it holds "=" outside quotes, else fields alone. Fields
// are separated by "," outside quotes; each is trimmed of blanks outside
// quotes, its quotes are removed and "" inside quotes gives one quote.
// "%name%" anywhere in a key or field becomes the [Strings] value of name
// (compared without case; the value is not read again for "%" or ","); "%%"
// gives "%"; an unknown name stays as written. [Strings] values have their
// quotes removed and are not substituted themselves.
//
// So a plain double-quoted or unquoted value reads the same through an INI reader
// (GetPrivateProfileString) and through this one; single quotes are kept
// here, as the setup functions keep them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/win_error.h"

namespace platform {

// Error numbers of the setup functions.
inline constexpr Win32Error kErrorWrongInfStyle = 0xE0000100;
inline constexpr Win32Error kErrorSectionNotFound = 0xE0000101;
inline constexpr Win32Error kErrorLineNotFound = 0xE0000102;
inline constexpr Win32Error kErrorInvalidClass = 0xE0000209;

// Where a line is: the merged section's index and the line's index in it.
struct InfContext {
  std::size_t section = 0;
  std::size_t line = 0;
};

struct InfLine {
  std::optional<std::string> key;   // substituted, quotes removed
  std::vector<std::string> fields;  // substituted, quotes removed
};

// A model line of a manufacturer's models section.
struct InfModel {
  std::string models_section;  // the section the line is in
  std::string description;     // the line's key
  std::string install_section;
  std::vector<std::string> hardware_ids;  // in line order, empty fields left out
};

// The device setup class an INF names in [Version].
struct InfClass {
  std::string class_guid;  // as written, e.g. "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}"
  std::string class_name;
};

class InfDocument {
 public:
  // Never fails: what cannot be read as a line is ignored.
  static InfDocument parse(std::string_view text);

  // [Version] Signature is "$Windows NT$", "$Chicago$" or "$Windows 95$"
  // (without case), as an INF_STYLE_WIN4 open requires.
  bool is_win4() const;

  bool has_section(std::string_view section) const;
  std::vector<std::string> section_names() const;  // first spelling of each

  // SetupFindFirstLine: the first line of the section whose key equals `key`
  // without case, or the section's first line when `key` is nullopt.
  // ERROR_SECTION_NOT_FOUND or ERROR_LINE_NOT_FOUND.
  std::optional<InfContext> find_first_line(std::string_view section, std::optional<std::string_view> key,
                                            Win32Error* error = nullptr) const;
  // SetupFindNextLine: the next line of the same section; ERROR_LINE_NOT_FOUND.
  std::optional<InfContext> find_next_line(InfContext context, Win32Error* error = nullptr) const;
  // SetupFindNextMatchLine: the next line with that key.
  std::optional<InfContext> find_next_match_line(InfContext context, std::string_view key,
                                                 Win32Error* error = nullptr) const;

  // The line at a context from this document; nullptr for a stale context.
  const InfLine* line(InfContext context) const;
  // SetupGetLineText: the line's fields joined by "," (the key left out).
  std::string line_text(InfContext context) const;

  // A [Strings] value (quotes removed); nullopt when missing.
  std::optional<std::string> string_value(std::string_view key) const;

  // [Version] Class and ClassGUID; ERROR_INVALID_CLASS when either is missing.
  std::optional<InfClass> inf_class(Win32Error* error = nullptr) const;

  // The model lines of every manufacturer in [Manufacturer]. A manufacturer
  // line names its models section and, after it, target decorations
  // ("NTamd64", "NTx86.6.1"); the section read is "<models>.<decoration>" for
  // the first decoration that is `platform` or begins with `platform` and
  // ".", else the undecorated one.
  std::vector<InfModel> models(std::string_view platform) const;
  // Every hardware id of those models, each once (first spelling), in order.
  std::vector<std::string> hardware_ids(std::string_view platform) const;

 private:
  struct Section {
    std::string name;
    std::vector<InfLine> lines;
  };
  struct RawLine {
    std::size_t section;
    std::string text;
  };

  std::optional<std::size_t> find_section(std::string_view section) const;
  std::string substitute(std::string_view text) const;
  InfLine read_line(std::string_view text, bool strings_section) const;

  std::vector<Section> sections_;
  std::unordered_map<std::string, std::size_t> section_index_;  // by folded name
  // [Strings] by folded key, first entry of a key wins: substitution stays
  // linear however many strings a file holds.
  std::unordered_map<std::string, std::string> strings_;
};

// SetupGetLineText's buffer rule: `required` is the text's length in UTF-16
// units plus the terminating NUL; ERROR_INSUFFICIENT_BUFFER when it exceeds
// `buffer_chars`, else ERROR_SUCCESS.
Win32Error inf_text_fits(std::string_view text, std::uint32_t buffer_chars, std::uint32_t& required);

}  // namespace platform
