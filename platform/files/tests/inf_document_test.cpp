/*
 * Checks the INF parser on text in memory, then the functions that open an INF by its Windows path
 * under a temporary machine root. Most tests parse a short document, find a line with
 * find_first_line and pass the context it returns to line, line_text or the find_next calls.
 * Lookups report failure through an empty result plus an optional error code, and the tests check
 * both. Parsing itself accepts any text; the signature is judged by is_win4, and open_inf_file
 * refuses a file with the wrong one.
 */
#include "platform/files/inf_document.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/files/inf_file.h"
#include "platform/files/ini_document.h"
#include "platform/files/path_mapping.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

using Strings = std::vector<std::string>;

// A driver package's INF as the package's tools read it.
constexpr std::string_view kScannerInf =
    "; Duneskipper driver package\r\n"
    "[Version]\r\n"
    "Signature = \"$Windows NT$\"\r\n"
    "Class = Image\r\n"
    "ClassGUID = {6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\r\n"
    "\r\n"
    "[Manufacturer]\r\n"
    "%Mfg% = Kestrelon, NTamd64, NTx86.6.1\r\n"
    "\r\n"
    "[Kestrelon]\r\n"
    "%USBDeviceDesc% = Old.Install, USB\\VID_E7A2&PID_0400\r\n"
    "[Kestrelon.NTamd64]\r\n"
    "%USBDeviceDesc% = DUNE9X.Install, DUNE9X_DRIVER_PNP_ID, USB\\VID_E7A2&PID_04DD ; the scanner\r\n"
    "[Kestrelon.NTx86.6.1]\r\n"
    "%USBDeviceDesc% = DUNE9X.Install.x86, DUNE9X_DRIVER_PNP_ID\r\n"
    "\r\n"
    "[KesFolder.ISIS]\r\n"
    "ISIS/dune9x.pxw, , , 0x00000020\r\n"
    "single-field-line\r\n"
    "\"ISIS/with, comma.dll\",2\r\n"
    "[Strings]\r\n"
    "Mfg = \"Kestrelon\"\r\n"
    "HAL_MODEL = \"DUNE9X\"\r\n"
    "USBDeviceDesc = \"Kestrelon Duneskipper 9X\"   ; shown in the device list\r\n"
    "Quoted = \"say \"\"hi\"\"\"\r\n";

TEST(InfDocumentTest, ReadsTheValuesAndSectionsADriverPackageTools) {
  const InfDocument inf = InfDocument::parse(kScannerInf);
  EXPECT_TRUE(inf.is_win4());
  // The key is spelled HAL_MODEL in the text, so this also checks that lookup ignores case.
  EXPECT_EQ(inf.string_value("hal_model"), "DUNE9X");
  EXPECT_EQ(inf.string_value("USBDeviceDesc"), "Kestrelon Duneskipper 9X");
  EXPECT_EQ(inf.string_value("Quoted"), "say \"hi\"");
  EXPECT_EQ(inf.string_value("Missing"), std::nullopt);

  const std::optional<InfClass> inf_class = inf.inf_class();
  ASSERT_TRUE(inf_class);
  EXPECT_EQ(inf_class->class_guid, "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}");
  EXPECT_EQ(inf_class->class_name, "Image");

  Strings lines;
  // Starts at a value other than success, so the check after the loop proves that find_first_line
  // wrote it.
  Win32Error error = 1;
  for (auto at = inf.find_first_line("kesfolder.isis", std::nullopt, &error); at; at = inf.find_next_line(*at)) {
    lines.push_back(inf.line_text(*at));
  }
  EXPECT_EQ(error, kErrorSuccess);
  // line_text joins the fields with bare commas, without the blanks and quotes of the source. The
  // quoted comma in the last line can no longer be told from a separator, so code that needs
  // single fields must use line()->fields.
  EXPECT_EQ(lines, (Strings{"ISIS/dune9x.pxw,,,0x00000020", "single-field-line", "ISIS/with, comma.dll,2"}));
}

TEST(InfDocumentTest, ModelSectionsFollowThePlatformDecoration) {
  const InfDocument inf = InfDocument::parse(kScannerInf);
  // The manufacturer line names the base section Kestrelon and its decorations. NTamd64 is among
  // them, so the models come from [Kestrelon.NTamd64]. In each model line the first field is the
  // install section and the others are hardware ids, with the trailing comment dropped.
  const std::vector<InfModel> amd64 = inf.models("NTamd64");
  ASSERT_EQ(amd64.size(), 1u);
  EXPECT_EQ(amd64[0].models_section, "Kestrelon.NTamd64");
  EXPECT_EQ(amd64[0].description, "Kestrelon Duneskipper 9X");
  EXPECT_EQ(amd64[0].install_section, "DUNE9X.Install");
  EXPECT_EQ(amd64[0].hardware_ids, (Strings{"DUNE9X_DRIVER_PNP_ID", "USB\\VID_E7A2&PID_04DD"}));
  // "ntx86" matches the listed NTx86.6.1, ignoring case and the version behind it. NTarm64 is not
  // listed, so the plain [Kestrelon] section answers with its PID_0400 id.
  EXPECT_EQ(inf.hardware_ids("ntx86"), (Strings{"DUNE9X_DRIVER_PNP_ID"})) << "decoration with a version";
  EXPECT_EQ(inf.hardware_ids("NTarm64"), (Strings{"USB\\VID_E7A2&PID_0400"})) << "undecorated fallback";
  EXPECT_TRUE(InfDocument::parse("[Version]\nSignature=$Chicago$\n").models("NTamd64").empty());
}

TEST(InfDocumentTest, LinesFieldsQuotesCommentsAndSubstitution) {
  struct Case {
    const char* line;
    std::optional<std::string> key;
    Strings fields;
  };
  // Fields are split before strings are put in: %Comma% stands for "a,b" yet stays one field.
  // Substituted text is not expanded again, so %Pct% gives the literal %Mfg%. An unknown name
  // keeps its percent signs, and %% becomes one. A line without "=" outside quotes has no key,
  // while "k =" has one empty field.
  const Case cases[] = {
      {"a = b", "a", {"b"}},
      {"  key  =   spaced value  ", "key", {"spaced value"}},
      {"k = \" keeps blanks \" ", "k", {" keeps blanks "}},
      {"k = x ; comment, with = signs", "k", {"x"}},
      {"k = \"a;b\",c", "k", {"a;b", "c"}},
      {"k = \"x=y\"", "k", {"x=y"}},
      {"\"quoted = key\" = v", "quoted = key", {"v"}},
      {"k = a, ,\"\",d", "k", {"a", "", "", "d"}},
      {"k =", "k", {""}},
      {"fields,only", std::nullopt, {"fields", "only"}},
      {"k = %Mfg% Inc., 100%%, %nope%, %", "k", {"Kestrelon Inc.", "100%", "%nope%", "%"}},
      {"%Mfg%_key = \"%Mfg%\"", "Kestrelon_key", {"Kestrelon"}},
      {"k = %Comma%", "k", {"a,b"}},
      {"k = %Pct%", "k", {"%Mfg%"}},
      {"k = open \"quote, never closed", "k", {"open quote, never closed"}},
  };
  for (const Case& c : cases) {
    // The tested line comes last, without a line break, in a section of its own behind the strings
    // it may use.
    const std::string text = std::string("[Strings]\nMfg=Kestrelon\nComma=\"a,b\"\nPct=\"%Mfg%\"\n[S]\n") + c.line;
    const InfDocument inf = InfDocument::parse(text);
    const std::optional<InfContext> at = inf.find_first_line("S", std::nullopt);
    ASSERT_TRUE(at) << c.line;
    EXPECT_EQ(inf.line(*at)->key, c.key) << c.line;
    EXPECT_EQ(inf.line(*at)->fields, c.fields) << c.line;
  }
}

TEST(InfDocumentTest, ContinuationsMergedSectionsAndIgnoredLines) {
  // A backslash continues a line even with blanks after it, so the first entry becomes a,b,c, and
  // one at the very end of the text is dropped. The header without a closing bracket opens no
  // section, and the line before any section is ignored. "[ files ]" adds to [Files], which keeps
  // its first spelling.
  const InfDocument inf = InfDocument::parse(
      "orphan = before any section\n"
      "[Files]\n"
      "first = a, \\\n"
      "        b  \\  \n"
      "  , c\n"
      "[broken\n"
      "[Other]\n"
      "x = 1\n"
      "[ files ]\n"
      "second = d\n"
      "last = e \\");
  EXPECT_EQ(inf.section_names(), (Strings{"Files", "Other"}));
  Strings texts;
  // The walk runs on from the first [Files] part into the later one, though [Other] stands between
  // them in the text.
  for (auto at = inf.find_first_line("FILES", std::nullopt); at; at = inf.find_next_line(*at)) {
    texts.push_back(*inf.line(*at)->key + ":" + inf.line_text(*at));
  }
  EXPECT_EQ(texts, (Strings{"first:a,b,c", "second:d", "last:e"}));
}

TEST(InfDocumentTest, LookupErrorsAreTheSetupErrors) {
  const InfDocument inf = InfDocument::parse("[Version]\nSignature=$Windows 95$\n[Empty]\n[S]\nk=1\nj=2\nk=3\n");
  Win32Error error = 0;
  // A section that does not exist and one that exists without a matching line give different
  // codes; [Empty] counts as the latter.
  EXPECT_FALSE(inf.find_first_line("Missing", std::nullopt, &error));
  EXPECT_EQ(error, kErrorSectionNotFound);
  EXPECT_FALSE(inf.find_first_line("Empty", std::nullopt, &error));
  EXPECT_EQ(error, kErrorLineNotFound);
  EXPECT_FALSE(inf.find_first_line("S", "none", &error));
  EXPECT_EQ(error, kErrorLineNotFound);

  const std::optional<InfContext> k = inf.find_first_line("S", "K", &error);
  ASSERT_TRUE(k);
  // The search starts behind the given line and passes over j=2, so from k=1 it lands on k=3. From
  // there nothing is left, neither another match nor another line.
  const std::optional<InfContext> again = inf.find_next_match_line(*k, "k", &error);
  ASSERT_TRUE(again);
  EXPECT_EQ(inf.line_text(*again), "3");
  EXPECT_FALSE(inf.find_next_match_line(*again, "k", &error));
  EXPECT_EQ(error, kErrorLineNotFound);
  EXPECT_FALSE(inf.find_next_line(*again, &error));
  // Contexts that point outside the document are answered with null or empty text.
  EXPECT_EQ(inf.line(InfContext{99, 0}), nullptr);
  EXPECT_EQ(inf.line_text(InfContext{0, 99}), "");

  // This [Version] section holds only a signature, so there is no class to report.
  EXPECT_FALSE(inf.inf_class(&error));
  EXPECT_EQ(error, kErrorInvalidClass);
}

TEST(InfDocumentTest, OnlyWindows4SignaturesOpen) {
  // The signature counts in any case and with or without quotes, but only inside [Version]. Text
  // that fails the test still parses; is_win4 alone tells the difference.
  const struct {
    const char* text;
    bool win4;
  } cases[] = {
      {"[Version]\nSignature=\"$WINDOWS NT$\"", true},
      {"[version]\nsignature = $chicago$", true},
      {"[Version]\nSignature=$Windows 3.1$", false},
      {"[Version]\nClass=Image", false},
      {"Signature=$Windows NT$", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(InfDocument::parse(c.text).is_win4(), c.win4) << c.text;
}

// The installation reads [Strings] through both readers; plain values must
// give the same text.
TEST(InfDocumentTest, PlainValuesReadAsTheIniReaderReadsThem) {
  const char* values[] = {"DUNE9X", "\"DUNE9X\"", "\"Kestrelon Duneskipper 9X\"", "  padded  ", "\"\"", "",
                          "a=b"};
  for (const char* value : values) {
    const std::string text = std::string("[Strings]\nKey = ") + value + "\n";
    // The INI reader hands back the value with its quotes, while string_value has already removed
    // them. The INI side is therefore stripped before the two are compared.
    const std::optional<std::string> ini = IniDocument::parse(text).value("Strings", "Key");
    ASSERT_TRUE(ini);
    EXPECT_EQ(InfDocument::parse(text).string_value("key"), std::string(strip_profile_quotes(*ini))) << value;
  }
}

TEST(InfDocumentTest, LineTextBufferRule) {
  std::uint32_t required = 0;
  // The size needed is counted in UTF-16 units plus one for the terminator: "DUNE9X" takes 6 + 1 =
  // 7, so 7 fits and 6 does not.
  EXPECT_EQ(inf_text_fits("DUNE9X", 7, required), kErrorSuccess);
  EXPECT_EQ(required, 7u);
  EXPECT_EQ(inf_text_fits("DUNE9X", 6, required), kErrorInsufficientBuffer);
  // Even empty text needs room for its terminator, and the needed size is reported on failure too.
  EXPECT_EQ(inf_text_fits("", 0, required), kErrorInsufficientBuffer);
  EXPECT_EQ(required, 1u);
  // Six bytes of UTF-8 make 1 + 2 units, and the terminator brings the need to 4.
  EXPECT_EQ(inf_text_fits("\xC3\xA9\xF0\x9F\x93\xA0", 4, required), kErrorSuccess) << "é is one unit, U+1F4E0 two";
  EXPECT_EQ(required, 4u);
  // The limit from both sides: 63 + 1 just fills 64, and 64 + 1 does not fit.
  EXPECT_EQ(inf_text_fits(std::string(63, 'x'), 64, required), kErrorSuccess);
  EXPECT_EQ(inf_text_fits(std::string(64, 'x'), 64, required), kErrorInsufficientBuffer);
}

class InfFileTest : public testing::MachineRootTest {
 protected:
  static constexpr const char* kInf = "C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\Drivers\\DUNE9X.inf";
  // Tests call this more than once, so the folders may already be there and that must count as
  // success. Opening the stream for output empties the file, so old bytes never remain behind new
  // ones.
  void write(const std::string& bytes) {
    ASSERT_EQ(create_windows_directories("C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\Drivers", root()), 0u);
    std::ofstream(map_windows_path(kInf, root()).value(), std::ios::binary) << bytes;
  }
};

TEST_F(InfFileTest, OpensByWindowsPathInAnyEncoding) {
  write(std::string(kScannerInf));
  Win32Error error = 1;
  std::optional<InfDocument> inf = open_inf_file("c:\\program files (x86)\\KESTRELON\\dune9x\\drivers\\dune9x.INF",
                                                 root(), error);
  ASSERT_TRUE(inf);
  EXPECT_EQ(error, kErrorSuccess);
  EXPECT_EQ(inf->string_value("HAL_MODEL"), "DUNE9X");
  std::optional<InfClass> inf_class = get_inf_class(kInf, root(), error);
  ASSERT_TRUE(inf_class);
  EXPECT_EQ(inf_class->class_name, "Image");

  // The same kind of document as UTF-16, little-endian: a byte order mark, then each ASCII
  // character followed by a zero byte.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("[Version]\r\nSignature=$Windows NT$\r\n[Strings]\r\nHAL_MODEL=DUNE9X\r\n")) {
    utf16 += c;
    utf16 += '\0';
  }
  write(utf16);
  inf = open_inf_file(kInf, root(), error);
  ASSERT_TRUE(inf);
  EXPECT_EQ(inf->string_value("HAL_MODEL"), "DUNE9X");
}

TEST_F(InfFileTest, OpenFailures) {
  Win32Error error = 0;
  // Nothing has been written yet, so the file is missing.
  EXPECT_FALSE(open_inf_file(kInf, root(), error));
  EXPECT_EQ(error, kErrorFileNotFound);
  // Climbing above the drive's root is refused as a bad path, not reported as a missing file.
  EXPECT_FALSE(open_inf_file("C:\\..\\..\\etc\\passwd", root(), error));
  EXPECT_EQ(error, kErrorBadPathname);
  write("[Strings]\nHAL_MODEL=DUNE9X\n");
  EXPECT_FALSE(open_inf_file(kInf, root(), error));
  EXPECT_EQ(error, kErrorWrongInfStyle);
  // The signature is now good enough to open the file, so the failure comes from the missing
  // class.
  write("[Version]\nSignature=$Windows NT$\n");
  EXPECT_FALSE(get_inf_class(kInf, root(), error));
  EXPECT_EQ(error, kErrorInvalidClass);
}

}  // namespace
}  // namespace platform
