/*
 * Checks the private profile calls against a small ini file that the fixture writes into the
 * test's machine root before each test. The tests pass the file's Windows path and compare three
 * things: the returned count or value, the exact bytes left in the caller's buffer, and the last
 * error. Buffers are often filled with 'X' first, so that a missing NUL or an unwanted write
 * shows. The tests that write go through the same calls and then read the result back.
 */
#include "platform/files/private_profile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/files/path_mapping.h"
#include "platform/testing/temp_machine_root.h"
#include "platform/text/last_error.h"

namespace platform {
namespace {

using testing::MachineRootTest;

constexpr const char* kFile = "C:\\Settings\\test.ini";

class PrivateProfileTest : public MachineRootTest {
 protected:
  // The folder has to exist before the stream opens, as the stream makes no folders. The stream is
  // a temporary, closed at the end of its statement, so the whole text is on disk before a test
  // reads it.
  void SetUp() override {
    ASSERT_EQ(create_windows_directories("C:\\Settings", root()), kErrorSuccess);
    std::ofstream(map_windows_path(kFile, root()).value(), std::ios::binary)
        << "[Win64]\r\n"
           "a.dll=43\\Kestrelon\\a.dll,COMDLL\r\n"  // 31 bytes
           "b.exe=38\\Kestrelon\\b.exe\r\n"         // 24 bytes
           "no equals here\r\n"                      // 14 bytes
           "; comment\r\n"
           "[Strings]\r\n"
           "HAL_MODEL = \"DUNE9X\" \r\n"
           "Number=0x20\r\n"
           "[Empty]\r\n";
  }
};

struct ListCase {
  std::uint32_t size;
  std::uint32_t count;
  std::string contents;  // count bytes and the NULs after them
};

// Asks for WIN64 while the file says Win64, so the section match must ignore case.
TEST_F(PrivateProfileTest, SectionReadCountsAndCutsByTheBufferRules) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs, where a plain literal would end at the first. The items
  // take 31+1, 24+1 and 14+1 bytes, 72 in all. The line without an equals sign is listed, the
  // comment line is not.
  const std::string full = "a.dll=43\\Kestrelon\\a.dll,COMDLL\0b.exe=38\\Kestrelon\\b.exe\0no equals here\0"s;
  // With 72 bytes of items, size 73 holds them and the final NUL and returns 72. Size 72 returns
  // 70, as two bytes go to the closing NULs. Size 40 returns 38: the first item with its NUL takes
  // 32, and "b.exe=" the other 6.
  const ListCase cases[] = {
      {200, static_cast<std::uint32_t>(full.size()), full + "\0"s},
      // Exactly fits: every item and the final NUL, count = size - 1.
      {static_cast<std::uint32_t>(full.size() + 1), static_cast<std::uint32_t>(full.size()), full + "\0"s},
      // One short: the last item is cut, two NULs end it, count = size - 2.
      {static_cast<std::uint32_t>(full.size()), static_cast<std::uint32_t>(full.size() - 2),
       full.substr(0, full.size() - 2) + "\0\0"s},
      {40, 38, "a.dll=43\\Kestrelon\\a.dll,COMDLL\0b.exe=\0\0"s},
      {10, 8, "a.dll=43\0\0"s},
      {2, 0, "\0\0"s},
  };
  for (const ListCase& c : cases) {
    std::vector<char> buffer(c.size, 'X');
    const std::uint32_t count = GetPrivateProfileSection("WIN64", buffer.data(), c.size, kFile);
    EXPECT_EQ(count, c.count) << "size " << c.size;
    // Built with a length, so the comparison goes past the NULs between items and covers the
    // closing ones.
    EXPECT_EQ(std::string(buffer.data(), c.contents.size()), c.contents) << "size " << c.size;
    EXPECT_EQ(get_last_error(), kErrorSuccess);
  }
}

// An empty list is two NULs with a count of 0. A missing section and a missing file also return 0,
// and the missing file sets the last error.
TEST_F(PrivateProfileTest, EmptyAndMissingSectionsGiveAnEmptyList) {
  std::vector<char> buffer(16, 'X');
  EXPECT_EQ(GetPrivateProfileSection("Empty", buffer.data(), 16, kFile), 0u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], '\0');
  EXPECT_EQ(GetPrivateProfileSection("Missing", buffer.data(), 16, kFile), 0u);
  EXPECT_EQ(GetPrivateProfileSection("Win64", buffer.data(), 16, "C:\\Settings\\missing.ini"), 0u);
  EXPECT_EQ(get_last_error(), kErrorFileNotFound);
}

TEST_F(PrivateProfileTest, SectionAndKeyNamesAreListsToo) {
  using namespace std::string_literals;
  std::vector<char> buffer(64, 'X');
  // Win64, Strings and Empty with a NUL each take 6+8+6 = 20 bytes. The final NUL isn't counted.
  EXPECT_EQ(GetPrivateProfileSectionNames(buffer.data(), 64, kFile), 20u);
  EXPECT_EQ(std::string(buffer.data(), 21), "Win64\0Strings\0Empty\0\0"s);
  // Cut by the same rule as a section: 10 bytes less two closing NULs leave 8, "Win64", its NUL
  // and "St".
  EXPECT_EQ(GetPrivateProfileSectionNames(buffer.data(), 10, kFile), 8u);
  EXPECT_EQ(std::string(buffer.data(), 10), "Win64\0St\0\0"s);
  // A null key lists the section's keys and the default plays no part. The line without an equals
  // sign has no key, so two names of 5+1 bytes give 12.
  EXPECT_EQ(GetPrivateProfileString("Win64", nullptr, "ignored", buffer.data(), 64, kFile), 12u);
  EXPECT_EQ(std::string(buffer.data(), 13), "a.dll\0b.exe\0\0"s);
  // A null section lists the section names, with the same 20 bytes as above.
  EXPECT_EQ(GetPrivateProfileString(nullptr, nullptr, nullptr, buffer.data(), 64, kFile), 20u);
}

struct StringCase {
  const char* section;
  const char* key;
  const char* default_value;
  std::uint32_t size;
  std::uint32_t count;
  std::string text;
};

// A single string needs one NUL, so size 4 gives 3 characters, "DUN", and size 1 gives an empty
// string. The quotes and outer blanks of the stored value are dropped, and so are trailing blanks
// of a default. A null default reads as empty, and a line without an equals sign can't be found as
// a key.
TEST_F(PrivateProfileTest, StringReadsCutAtSizeMinusOne) {
  const StringCase cases[] = {
      {"Strings", "HAL_MODEL", "", 260, 6, "DUNE9X"},
      {"strings", "hal_model", "", 4, 3, "DUN"},
      {"Strings", "HAL_MODEL", "", 1, 0, ""},
      {"Strings", "Missing", "NONE", 260, 4, "NONE"},
      {"Strings", "Missing", "trailing   ", 260, 8, "trailing"},
      {"Strings", "Missing", nullptr, 260, 0, ""},
      {"Strings", "Missing", "default", 4, 3, "def"},
      {"Win64", "no equals here", "dflt", 260, 4, "dflt"},
  };
  for (const StringCase& c : cases) {
    std::vector<char> buffer(c.size, 'X');
    EXPECT_EQ(GetPrivateProfileString(c.section, c.key, c.default_value, buffer.data(), c.size, kFile), c.count)
        << c.key << " size " << c.size;
    EXPECT_EQ(std::string(buffer.data()), c.text) << c.key << " size " << c.size;
  }
  // With size 0 there is no room even for a NUL, so the buffer must stay untouched.
  char none[1] = {'X'};
  EXPECT_EQ(GetPrivateProfileString("Strings", "HAL_MODEL", "", none, 0, kFile), 0u);
  EXPECT_EQ(none[0], 'X');
}

TEST_F(PrivateProfileTest, CutsNeverSplitAUtf8Sequence) {
  ASSERT_TRUE(WritePrivateProfileString("U", "k", "aé", kFile));  // 'a', 0xC3 0xA9
  // Room for two bytes and the NUL. Two bytes would keep 0xC3 without its 0xA9, so the cut goes
  // back to the "a" alone.
  char buffer[3];
  EXPECT_EQ(GetPrivateProfileString("U", "k", "", buffer, 3, kFile), 1u);
  EXPECT_EQ(std::string(buffer), "a");
}

TEST_F(PrivateProfileTest, IntReadsFollowTheProfileRules) {
  EXPECT_EQ(GetPrivateProfileInt("Strings", "Number", 5, kFile), 0x20u);
  // A value that is present but doesn't start with a number reads as 0. The default is for missing
  // keys.
  EXPECT_EQ(GetPrivateProfileInt("Strings", "HAL_MODEL", 5, kFile), 0u);
  // A negative default comes back as its unsigned bit pattern, so -3 is 4294967293.
  EXPECT_EQ(GetPrivateProfileInt("Strings", "Missing", -3, kFile), static_cast<std::uint32_t>(-3));
  EXPECT_EQ(GetPrivateProfileInt("Strings", "Missing", 1, "C:\\Settings\\missing.ini"), 1u);
  EXPECT_EQ(get_last_error(), kErrorFileNotFound);
}

TEST_F(PrivateProfileTest, WriteDeleteKeyAndDeleteSection) {
  ASSERT_TRUE(WritePrivateProfileString("DUNE9X #2", "PaperIn", "0", kFile));
  // The default of 1 differs from the stored 0, so the result shows whether the key was found.
  // After the deletion below the same read gives 1.
  EXPECT_EQ(GetPrivateProfileInt("dune9x #2", "paperin", 1, kFile), 0u);
  // A null value deletes the key; a null key, as further below, deletes the whole section.
  ASSERT_TRUE(WritePrivateProfileString("DUNE9X #2", "PaperIn", nullptr, kFile));
  EXPECT_EQ(GetPrivateProfileInt("DUNE9X #2", "PaperIn", 1, kFile), 1u);
  ASSERT_TRUE(WritePrivateProfileString("Strings", nullptr, nullptr, kFile));
  char buffer[32];
  EXPECT_EQ(GetPrivateProfileString("Strings", "HAL_MODEL", "gone", buffer, 32, kFile), 4u);
  // All three null is accepted, but a key without a section is an invalid parameter.
  EXPECT_TRUE(WritePrivateProfileString(nullptr, nullptr, nullptr, kFile));
  EXPECT_FALSE(WritePrivateProfileString(nullptr, "k", "v", kFile));
  EXPECT_EQ(get_last_error(), kErrorInvalidParameter);
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", "C:\\..\\x.ini"));
  EXPECT_EQ(get_last_error(), kErrorBadPathname);
  // A write doesn't make missing folders, so it fails with path not found.
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", "C:\\Nowhere\\x.ini"));
  EXPECT_EQ(get_last_error(), kErrorPathNotFound);
}

TEST_F(PrivateProfileTest, BadPathReadsGiveDefaultsAndTheMappingError) {
  char buffer[16];
  // The default is still copied and counted when the path can't be mapped. The last error alone
  // tells the caller why.
  EXPECT_EQ(GetPrivateProfileString("S", "k", "def", buffer, 16, "D:\\x.ini"), 3u);
  EXPECT_EQ(get_last_error(), kErrorInvalidDrive);
  // A null buffer with a nonzero size is refused, even though the file and path are good.
  EXPECT_EQ(GetPrivateProfileString("S", "k", "def", nullptr, 16, kFile), 0u);
  EXPECT_EQ(get_last_error(), kErrorInvalidParameter);
}

}  // namespace
}  // namespace platform
