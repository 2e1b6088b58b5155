/*
 * Exercises INI access by Windows path on real files below the fixture's root. SetUp creates the
 * program folder, then the tests plant files with write_host, go through IniFile, and compare the
 * bytes on disk with read_host, which bypasses IniFile. That separates what IniFile reports from
 * what it stored. The cases cover case-insensitive names, file modes, encodings, links, and
 * failures, which must come back as Win32 codes and leave the existing bytes as they were.
 */
#include "platform/files/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/files/path_mapping.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::MachineRootTest;
using Strings = std::vector<std::string>;

class IniFileTest : public MachineRootTest {
 protected:
  void SetUp() override { ASSERT_EQ(create_windows_directories("C:\\Program Files\\Kestrelon\\DUNE9X", root()), 0u); }
  // value() throws when the mapping is refused, so a wrong path in a test fails at once instead of
  // passing on an empty host path.
  fs::path host(const std::string& windows) const { return map_windows_path(windows, root()).value(); }
  std::string read_host(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the test goes on to read it. Earlier content is truncated.
  void write_host(const fs::path& path, const std::string& bytes) const {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static constexpr const char* kHwProps = "C:\\Program Files\\Kestrelon\\DUNE9X\\HWProps.ini";
};

TEST_F(IniFileTest, MissingFileReadsAsDefaults) {
  IniFile file(kHwProps, root());
  Win32Error error = kErrorSuccess;
  (void)file.load(&error);
  EXPECT_EQ(error, kErrorFileNotFound);
  EXPECT_EQ(file.read_string("TWAIN", "DriversProfile"), std::nullopt);
  // The caller's default loses its trailing blanks too, while read_string above has no default and
  // reports the missing entry as nullopt.
  EXPECT_EQ(file.get_string("TWAIN", "DriversProfile", "@Last@used@  "), "@Last@used@");
  EXPECT_EQ(file.get_int("TWAIN", "Repeat", 3), 3u);
  EXPECT_TRUE(file.section_names().empty());
  EXPECT_FALSE(fs::exists(host(kHwProps)));
}

TEST_F(IniFileTest, WriteCreatesThePrivateFileAndReadsBackWhateverTheCase) {
  IniFile file(kHwProps, root());
  ASSERT_EQ(file.write_string("TWAIN", "Repeat", "5"), kErrorSuccess);
  ASSERT_EQ(file.write_string("TWAIN", "DriversProfile", "\"_\""), kErrorSuccess);
  IniFile other_spelling("c:/program files/KESTRELON/dune9x/hwprops.INI", root());
  EXPECT_EQ(other_spelling.get_int("twain", "REPEAT", 0), 5u);
  // The value was written with quotes, and they stay in the file, as the byte check below shows.
  // read_string removes them, unlike IniDocument::value, which returns them.
  EXPECT_EQ(other_spelling.read_string("Twain", "driversprofile"), "_");
  ASSERT_EQ(other_spelling.write_string("twain", "repeat", "6"), kErrorSuccess);
  EXPECT_EQ(read_host(host(kHwProps)), "[TWAIN]\r\nRepeat=6\r\nDriversProfile=\"_\"\r\n");
  EXPECT_EQ(fs::directory_iterator(host("C:\\Program Files\\Kestrelon\\DUNE9X"))->path().filename(), "HWProps.ini")
      << "no temporary file is left behind";
  struct stat info {};
  ASSERT_EQ(::stat(host(kHwProps).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0007, 0u);
}

TEST_F(IniFileTest, WritesKeepOtherLinesAndTheFileMode) {
  const std::string original = "; hand-written\n[A]\nx = 1 \n  junk line\n[B]\ny=2\n";
  write_host(host(kHwProps), original);
  ::chmod(host(kHwProps).c_str(), 0600);
  IniFile file(kHwProps, root());
  ASSERT_EQ(file.write_string("B", "z", "3"), kErrorSuccess);
  // Section B comes last and already ends in a newline, so the new entry is a plain append. The LF
  // ending and the odd spacing in x = 1 must not be tidied up by the rewrite.
  EXPECT_EQ(read_host(host(kHwProps)), original + "z=3\n");
  struct stat info {};
  ASSERT_EQ(::stat(host(kHwProps).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(IniFileTest, DeletesKeysAndSectionsAndNeverCreatesForNothing) {
  IniFile file(kHwProps, root());
  // Deleting from a file that does not exist counts as success, since the entry is absent either
  // way, and must not leave an empty file behind.
  EXPECT_EQ(file.delete_key("A", "x"), kErrorSuccess);
  EXPECT_EQ(file.delete_section("A"), kErrorSuccess);
  EXPECT_FALSE(fs::exists(host(kHwProps)));
  ASSERT_EQ(file.write_string("A", "x", "1"), kErrorSuccess);
  ASSERT_EQ(file.write_string("A", "y", "2"), kErrorSuccess);
  ASSERT_EQ(file.write_string("B", "z", "3"), kErrorSuccess);
  ASSERT_EQ(file.delete_key("a", "X"), kErrorSuccess);
  EXPECT_EQ(file.key_names("A"), (Strings{"y"}));
  ASSERT_EQ(file.delete_section("b"), kErrorSuccess);
  EXPECT_EQ(file.section_names(), (Strings{"A"}));
}

TEST_F(IniFileTest, BadPathsAndValuesChangeNothing) {
  write_host(host(kHwProps), "[A]\r\nx=1\r\n");
  struct Case {
    const char* path;
    const char* section;
    const char* key;
    std::string value;
    Win32Error error;
  };
  // The first three fail on the path, the rest on the names or the value. Writing does not create
  // missing parent folders, hence kErrorPathNotFound for C:\No\Such\Folder, and the checks after
  // the loop confirm that no such folder appeared.
  const Case cases[] = {
      {"C:\\..\\outside.ini", "A", "x", "2", kErrorBadPathname},
      {"D:\\other.ini", "A", "x", "2", kErrorInvalidDrive},
      {"C:\\No\\Such\\Folder\\x.ini", "A", "x", "2", kErrorPathNotFound},
      {kHwProps, "A", "x", "2\r\n[B]", kErrorInvalidParameter},
      {kHwProps, "A", "x=y", "2", kErrorInvalidParameter},
      {kHwProps, "", "x", "2", kErrorInvalidParameter},
      {kHwProps, "A", "", "2", kErrorInvalidParameter},
  };
  for (const Case& c : cases) {
    IniFile file(c.path, root());
    EXPECT_EQ(file.write_string(c.section, c.key, c.value), c.error) << c.path << " " << c.value;
  }
  EXPECT_EQ(read_host(host(kHwProps)), "[A]\r\nx=1\r\n");
  EXPECT_FALSE(fs::exists(root().directory() / "outside.ini"));
  EXPECT_FALSE(fs::exists(root().drive_c() / "No"));
}

TEST_F(IniFileTest, AFolderInPlaceOfTheFileIsAccessDenied) {
  fs::create_directory(host(kHwProps));
  IniFile file(kHwProps, root());
  Win32Error error = kErrorSuccess;
  (void)file.load(&error);
  EXPECT_EQ(error, kErrorAccessDenied);
  EXPECT_EQ(file.write_string("A", "x", "1"), kErrorAccessDenied);
  EXPECT_TRUE(fs::is_directory(host(kHwProps)));
}

TEST_F(IniFileTest, BareNamesLieInTheWindowsFolder) {
  // The Windows folder has to exist first, because a write creates the file but not its parent
  // folder.
  ASSERT_EQ(create_windows_directories("C:\\Windows", root()), kErrorSuccess);
  IniFile file("Kestrelon.ini", root());
  EXPECT_EQ(file.windows_path(), "C:\\Windows\\Kestrelon.ini");
  ASSERT_EQ(file.write_string("S", "k", "v"), kErrorSuccess);
  EXPECT_TRUE(fs::exists(root().drive_c() / "Windows/Kestrelon.ini"));
}

TEST_F(IniFileTest, Utf16AndBomFilesKeepTheirEncoding) {
  // "[S]\r\nName=Größe\r\n" as UTF-16LE with its mark.
  const std::u16string text = u"[S]\r\nName=Größe\r\n";
  // The bytes are built by hand, low byte first after the FF FE mark, so the test does not rely on
  // the encoder it checks. For example ö, U+00F6, becomes F6 00.
  std::string utf16 = "\xFF\xFE";
  for (char16_t unit : text) {
    utf16 += static_cast<char>(unit & 0xFF);
    utf16 += static_cast<char>(unit >> 8);
  }
  write_host(host(kHwProps), utf16);
  IniFile file(kHwProps, root());
  EXPECT_EQ(file.read_string("s", "name"), "Größe");
  ASSERT_EQ(file.write_string("S", "More", "€"), kErrorSuccess);
  const std::string bytes = read_host(host(kHwProps));
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(file.read_string("S", "More"), "€");

  const std::string bom_file = "C:\\Program Files\\Kestrelon\\DUNE9X\\bom.ini";
  write_host(host(bom_file), "\xEF\xBB\xBF[S]\nk=v\n");
  IniFile bom(bom_file, root());
  EXPECT_EQ(bom.read_string("S", "k"), "v");
  ASSERT_EQ(bom.write_string("S", "k", "w"), kErrorSuccess);
  EXPECT_EQ(read_host(host(bom_file)), "\xEF\xBB\xBF[S]\nk=w\n");
}

TEST_F(IniFileTest, BrokenUtf16IsInvalidDataAndLeftAlone) {
  // The explicit length of 6 is needed because the text holds NUL bytes; without it the string
  // would end after the bracket. The last two bytes, 00 D8, form the unit D800, which is invalid
  // without a partner.
  const std::string broken = std::string("\xFF\xFE[\0\x00\xD8", 6);  // "[" then a lone surrogate
  write_host(host(kHwProps), broken);
  IniFile file(kHwProps, root());
  Win32Error error = kErrorSuccess;
  (void)file.load(&error);
  EXPECT_EQ(error, kErrorInvalidData);
  EXPECT_EQ(file.write_string("S", "k", "v"), kErrorInvalidData);
  EXPECT_EQ(read_host(host(kHwProps)), broken);
}

TEST_F(IniFileTest, LinksStayLinksAndOutsideLinksAreRefused) {
  const fs::path real = host("C:\\Program Files\\Kestrelon\\DUNE9X\\real.ini");
  write_host(real, "[S]\nk=1\n");
  fs::create_symlink(real, host(kHwProps));
  IniFile file(kHwProps, root());
  ASSERT_EQ(file.write_string("S", "k", "2"), kErrorSuccess);
  // A save that simply renamed a new file over this path would replace the link with a regular
  // file and leave real.ini at its old value. The write has to land in the link's target.
  EXPECT_TRUE(fs::is_symlink(host(kHwProps)));
  EXPECT_EQ(read_host(real), "[S]\nk=2\n");

  const fs::path outside = root().directory() / "outside.ini";
  write_host(outside, "[S]\nk=1\n");
  fs::create_symlink(outside, root().drive_c() / "evil.ini");
  IniFile evil("C:\\evil.ini", root());
  // A link that leaves drive_c reads as if the entry were missing, but a write reports the
  // refusal, so the caller learns that nothing was stored.
  EXPECT_EQ(evil.read_string("S", "k"), std::nullopt);
  EXPECT_EQ(evil.write_string("S", "k", "2"), kErrorAccessDenied);
  EXPECT_EQ(read_host(outside), "[S]\nk=1\n");
}

}  // namespace
}  // namespace platform
