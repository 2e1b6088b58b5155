/*
 * Checks the in-memory INI parser and editor on fixed texts, without touching a disk. Text enters
 * through IniDocument::parse, is looked up or edited in the document, and leaves through
 * serialize, so edits are judged by comparing whole texts and a stray change to a neighbouring
 * line shows up. One awkward sample serves the lookups and listings, while edits use small before
 * and after pairs. The number and quote helpers are tested separately, as they work on a single
 * value.
 */
#include "platform/files/ini_document.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

using namespace std::string_literals;
using Strings = std::vector<std::string>;

// The s suffix on one piece makes the whole joined literal a std::string, so the NUL in the Nul
// line and the text after it survive. The unclosed [broken line must not start a section, which is
// why the entries below it still belong to TWAIN.
const std::string kSample =
    "; settings written by the settings pages\r\n"
    "orphan=before any section\r\n"
    "[TWAIN]\r\n"
    "  DriversProfile =  @Last@used@  \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Half=\"open\r\n"
    "Empty=\r\n"
    "=no key\r\n"
    "bare line\r\n"
    "; comment = not a key\r\n"
    "[broken\r\n"
    "Twice=first\r\n"
    "twice=second\r\n"
    "Inline=value ; not a comment\r\n"
    "Nul=a\0b\r\n"s
    "\r\n"
    "[ Win64 ]trailing text\r\n"
    "a.dll=43\\Kestrelon\\a.dll,COMDLL\r\n"
    "[twain]\r\n"
    "Later=hidden by the first section\r\n";

struct ValueCase {
  const char* section;
  const char* key;
  std::optional<std::string> value;
};

TEST(IniDocument, ReadsValuesByTheProfileRules) {
  const IniDocument doc = IniDocument::parse(kSample);
  // Names match without regard to case or outer blanks, and the first match wins: Twice gives
  // first, and Later is not found because the second [twain] is hidden by the first. Quotes stay
  // in the value at this level. An empty string means the key is there without a value, nullopt
  // that there is no such entry.
  const ValueCase cases[] = {
      {"TWAIN", "DriversProfile", "@Last@used@"},
      {"twain", "DRIVERSPROFILE", "@Last@used@"},
      {"  TWAIN ", " DriversProfile ", "@Last@used@"},
      {"TWAIN", "Quoted", "\"  spaced  \""},
      {"TWAIN", "Single", "'x'"},
      {"TWAIN", "Half", "\"open"},
      {"TWAIN", "Empty", ""},
      {"TWAIN", "Twice", "first"},
      {"TWAIN", "Inline", "value ; not a comment"},
      {"TWAIN", "bare line", std::nullopt},
      {"TWAIN", "; comment", std::nullopt},
      {"TWAIN", "Nul", std::nullopt},
      {"TWAIN", "Later", std::nullopt},
      {"TWAIN", "", std::nullopt},
      {"TWAIN", "orphan", std::nullopt},
      {"Win64", "a.dll", "43\\Kestrelon\\a.dll,COMDLL"},
      {"broken", "Twice", std::nullopt},
      {"Missing", "x", std::nullopt},
  };
  for (const ValueCase& c : cases) {
    EXPECT_EQ(doc.value(c.section, c.key), c.value) << "[" << c.section << "] " << c.key;
  }
}

TEST(IniDocument, ListsSectionsKeysAndLines) {
  const IniDocument doc = IniDocument::parse(kSample);
  EXPECT_EQ(doc.section_names(), (Strings{"TWAIN", "Win64"}));
  EXPECT_EQ(doc.key_names("twain"),
            (Strings{"DriversProfile", "Quoted", "Single", "Half", "Empty", "Twice", "twice", "Inline"}));
  // This list is wider than key_names: it keeps bare line, yet still drops comments, the line with
  // no key, [broken and the line with the NUL. Blanks around the equals sign are gone, so it is
  // not the raw text.
  EXPECT_EQ(doc.section_lines("TWAIN"),
            (Strings{"DriversProfile=@Last@used@", "Quoted=\"  spaced  \"", "Single='x'", "Half=\"open", "Empty=",
                     "bare line", "Twice=first", "twice=second", "Inline=value ; not a comment"}));
  EXPECT_EQ(doc.section_lines("WIN64"), (Strings{"a.dll=43\\Kestrelon\\a.dll,COMDLL"}));
  EXPECT_TRUE(doc.section_lines("Missing").empty());
  EXPECT_TRUE(doc.has_section("win64"));
  EXPECT_FALSE(doc.has_section("broken"));
}

TEST(IniDocument, UntouchedTextRoundTripsExactly) {
  // The s suffixes give the list a single element type, without which the loop could not deduce
  // it. A missing final newline and junk before the first section must both survive.
  for (const std::string& text : {kSample, "[a]\nk=v"s, ""s, "\n\n"s, "junk\r\n[s]\r\nx"s}) {
    EXPECT_EQ(IniDocument::parse(text).serialize(), text);
  }
}

struct EditCase {
  const char* name;
  std::string before;
  std::function<bool(IniDocument&)> edit;
  bool changed;
  std::string after;
};

TEST(IniDocument, EditsTouchOnlyTheirLines) {
  // A new key goes after the section's last non-blank line, so the blank line before [T] stays a
  // separator. Line endings follow the file, and an empty document gets CRLF. With two [S]
  // sections, set_value writes only the first but delete_key clears the key from both. A value
  // with a line break is refused because its second line would read as a section of its own.
  const EditCase cases[] = {
      {"replace keeps key spelling and neighbours", "; c\r\n[S]\r\nA=1\r\nKey = old \r\nB=2\r\n",
       [](IniDocument& d) { return d.set_value("s", "KEY", "new"); }, true,
       "; c\r\n[S]\r\nA=1\r\nKey=new\r\nB=2\r\n"},
      {"new key goes after the section's last line", "[S]\r\nA=1\r\n; note\r\n\r\n[T]\r\nB=2\r\n",
       [](IniDocument& d) { return d.set_value("S", "New", "v"); }, true,
       "[S]\r\nA=1\r\n; note\r\nNew=v\r\n\r\n[T]\r\nB=2\r\n"},
      {"new section at the end, LF file", "[S]\nA=1",
       [](IniDocument& d) { return d.set_value("T", "k", "v"); }, true, "[S]\nA=1\n\n[T]\nk=v\n"},
      {"new key into a last section without final newline", "[S]\nA=1",
       [](IniDocument& d) { return d.set_value("S", "B", "2"); }, true, "[S]\nA=1\nB=2\n"},
      {"first write to an empty file", "", [](IniDocument& d) { return d.set_value("S", "k", "v"); }, true,
       "[S]\r\nk=v\r\n"},
      {"new key into an empty section", "[S]\r\n[T]\r\n",
       [](IniDocument& d) { return d.set_value("S", "k", ""); }, true, "[S]\r\nk=\r\n[T]\r\n"},
      {"only the first section of a name is written", "[S]\nA=1\n[s]\nA=2\n",
       [](IniDocument& d) { return d.set_value("S", "A", "3"); }, true, "[S]\nA=3\n[s]\nA=2\n"},
      {"delete key removes every entry of it", "[S]\nA=1\nB=2\na=3\n[T]\nA=4\n[S]\nA=5\n",
       [](IniDocument& d) { return d.delete_key("s", "a"); }, true, "[S]\nB=2\n[T]\nA=4\n[S]\n"},
      {"delete missing key changes nothing", "[S]\nA=1\n",
       [](IniDocument& d) { return d.delete_key("S", "B"); }, false, "[S]\nA=1\n"},
      {"delete section takes its lines", "; top\n[S]\nA=1\n; c\n\n[T]\nB=2\n",
       [](IniDocument& d) { return d.delete_section("s"); }, true, "; top\n[T]\nB=2\n"},
      {"delete missing section changes nothing", "[S]\n",
       [](IniDocument& d) { return d.delete_section("T"); }, false, "[S]\n"},
      {"line breaks in a value are refused", "[S]\nA=1\n",
       [](IniDocument& d) { return d.set_value("S", "A", "x\r\n[Evil]\r\ny=1"); }, false, "[S]\nA=1\n"},
      {"NUL in a value is refused", "[S]\nA=1\n",
       [](IniDocument& d) { return d.set_value("S", "A", "x\0y"s); }, false, "[S]\nA=1\n"},
      {"= in a key is refused", "[S]\n", [](IniDocument& d) { return d.set_value("S", "a=b", "v"); }, false,
       "[S]\n"},
      {"comment-looking key is refused", "[S]\n", [](IniDocument& d) { return d.set_value("S", ";k", "v"); },
       false, "[S]\n"},
      {"] in a section name is refused", "", [](IniDocument& d) { return d.set_value("a]b", "k", "v"); }, false,
       ""},
      {"empty names are refused", "", [](IniDocument& d) { return d.set_value(" ", "k", "v"); }, false, ""},
  };
  for (const EditCase& c : cases) {
    IniDocument doc = IniDocument::parse(c.before);
    EXPECT_EQ(c.edit(doc), c.changed) << c.name;
    EXPECT_EQ(doc.serialize(), c.after) << c.name;
    EXPECT_EQ(IniDocument::parse(doc.serialize()).serialize(), c.after) << c.name;
  }
}

TEST(IniDocument, WrittenValuesReadBack) {
  IniDocument doc = IniDocument::parse("");
  ASSERT_TRUE(doc.set_value("Section", "Key", "  padded value  "));
  EXPECT_EQ(doc.value("SECTION", "key"), "padded value");
  ASSERT_TRUE(doc.set_value("Section", "Unicode", "Größe €"));
  EXPECT_EQ(IniDocument::parse(doc.serialize()).value("section", "unicode"), "Größe €");
}

struct NumberCase {
  const char* text;
  std::uint32_t value;
};

TEST(ProfileNumbers, ParsedAsGetPrivateProfileIntDoes) {
  // Digits are read after an optional sign and a 0x, 0o or 0b prefix, up to the first character
  // that does not fit the base: 0b102 stops after binary 10 and gives 2. A leading zero alone does
  // not mean octal. Results wrap modulo 2^32, so 4294967296 becomes 0.
  const NumberCase cases[] = {
      {"0", 0},         {"42", 42},          {"  42", 42},       {"+7", 7},
      {"-1", 0xFFFFFFFFu}, {"12abc", 12},   {"abc", 0},         {"", 0},
      {"0x1F", 31},     {"0X1f", 31},        {"0o17", 15},       {"0b101", 5},
      {"0x", 0},        {"08", 8},           {"1 2", 1},         {"4294967295", 0xFFFFFFFFu},
      {"4294967296", 0}, {"-0x10", 0xFFFFFFF0u}, {"0b102", 2},   {"\t\n5", 5},
  };
  for (const NumberCase& c : cases) EXPECT_EQ(parse_profile_number(c.text), c.value) << '"' << c.text << '"';
}

TEST(ProfileNumbers, IntValueUsesDefaultsAndQuotes) {
  // The default applies when the value is missing, or empty once its quotes are removed. Text that
  // is present but not numeric gives 0, so NONE yields 0 and not 7.
  EXPECT_EQ(profile_int_value(std::nullopt, 1), 1u);
  EXPECT_EQ(profile_int_value("", 7), 7u);
  EXPECT_EQ(profile_int_value("\"\"", 7), 7u);
  EXPECT_EQ(profile_int_value("\"12\"", 7), 12u);
  EXPECT_EQ(profile_int_value("NONE", 7), 0u);
  EXPECT_EQ(profile_int_value("-5", 0), static_cast<std::uint32_t>(-5));
  // Only the first 29 characters count.
  EXPECT_EQ(profile_int_value(std::string(28, '0') + "12", 0), 1u);
}

TEST(ProfileQuotes, OnlyOneMatchingPairIsRemoved) {
  EXPECT_EQ(strip_profile_quotes("\"a\""), "a");
  EXPECT_EQ(strip_profile_quotes("'a'"), "a");
  EXPECT_EQ(strip_profile_quotes("\"a'"), "\"a'");
  // A lone quote is both the first and the last character, so comparing the two ends is not
  // enough: a pair needs at least two characters.
  EXPECT_EQ(strip_profile_quotes("\""), "\"");
  EXPECT_EQ(strip_profile_quotes("\"\""), "");
  EXPECT_EQ(strip_profile_quotes("\"\"a\"\""), "\"a\"");
}

}  // namespace
}  // namespace platform
