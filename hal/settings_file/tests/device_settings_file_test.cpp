// DeviceSettings.set: defaults, write-back, stored texts, sections, the
// fallback path, and the read-only side the HAL uses.
#include "hal/settings_file/device_settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/files/ini_file.h"
#include "platform/files/path_mapping.h"
#include "platform/testing/temp_machine_root.h"

namespace hal {
namespace {

constexpr const char* kPath = "C:\\Users\\Public\\Documents\\Kestrelon\\Settings\\DeviceSettings.set";
// The name holds a space and a '#', so the tests also show that such a section name works.
constexpr const char* kScanner = "DUNE9X #2";

class DeviceSettingsFileTest : public platform::testing::MachineRootTest {
 protected:
  // For paths that must map: value() is taken without a check.
  std::filesystem::path Host(const std::string& windows_path) {
    return platform::map_windows_path(windows_path, root()).value();
  }
  // Reads the file past the class under test, so neither the default nor the write-back can colour
  // what the test sees. An absent key comes back as nullopt.
  std::optional<std::string> Stored(const std::string& section, const char* path = kPath) {
    return platform::IniFile(path, root()).read_string(section, kPaperInKey);
  }
  // A failed ASSERT leaves just this helper; the calling test runs on with the failure recorded.
  void Store(const std::string& section, const std::string& text) {
    ASSERT_EQ(platform::IniFile(kPath, root()).write_string(section, kPaperInKey, text), platform::kErrorSuccess);
  }
};

TEST(UserSettingsChangedEvent, IsNamedAfterTheScanner) {
  EXPECT_EQ(UserSettingsChangedEventName("DUNE9X #2"), "Global\\DUNE9X #2MRVUserSettingsChanged");
}

TEST_F(DeviceSettingsFileTest, LivesInTheCommonDocumentsFolderWhichOnlyTheGroupMayWrite) {
  CDeviceSettingsFile file(kScanner, CDeviceSettingsFile::Access::kReadWrite, root());
  EXPECT_EQ(file.Path(), kPath);
  struct stat info {};
  ASSERT_EQ(::stat(Host("C:\\Users\\Public\\Documents\\Kestrelon\\Settings").c_str(), &info), 0);
  // The mask drops the file type bits and keeps the nine permission bits: all rights for owner and
  // group, none for others.
  EXPECT_EQ(info.st_mode & 0777, 0770u);
}

TEST_F(DeviceSettingsFileTest, WrittenValueReadsBack) {
  CDeviceSettingsFile file(kScanner, CDeviceSettingsFile::Access::kReadWrite, root());
  EXPECT_TRUE(file.WriteInt(kPaperInKey, 0));
  EXPECT_EQ(file.ReadInt(kPaperInKey, kPaperInDefault), 0);
  // Written as a subtraction because 2147483648 does not fit an int, so its negation would not be
  // an int literal. The smallest int has the longest decimal text, eleven characters, and must be
  // stored uncut.
  EXPECT_TRUE(file.WriteInt(kPaperInKey, -2147483647 - 1));
  EXPECT_EQ(Stored(kScanner), "-2147483648");
}

TEST_F(DeviceSettingsFileTest, MissingKeyOrNoneIsTheDefaultAndTheWriterStoresIt) {
  // The order matters: the first pass finds no key and leaves "1" behind, which the second pass
  // overwrites with "NONE" before it reads.
  for (const char* stored : {static_cast<const char*>(nullptr), "NONE"}) {
    SCOPED_TRACE(stored ? stored : "missing");
    if (stored) Store(kScanner, stored);
    CDeviceSettingsFile file(kScanner, CDeviceSettingsFile::Access::kReadWrite, root());
    EXPECT_EQ(file.ReadInt(kPaperInKey, kPaperInDefault), 1);
    EXPECT_EQ(Stored(kScanner), "1");
  }
}

TEST_F(DeviceSettingsFileTest, StoredTextsReadAsTheirNumber) {
  struct Case {
    const char* text;
    int expected;
  };
  // An empty value is the default, as the profile functions read it.
  const Case cases[] = {{"0", 0}, {"1", 1}, {"7", 7}, {"12abc", 12}, {"abc", 0}, {"", 1}, {"3 sheets", 3}};
  CDeviceSettingsFile file(kScanner, CDeviceSettingsFile::Access::kReadWrite, root());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Store(kScanner, c.text);
    EXPECT_EQ(file.ReadInt(kPaperInKey, kPaperInDefault), c.expected);
    EXPECT_EQ(Stored(kScanner), c.text) << "a stored value is never rewritten by reading";
  }
}

TEST_F(DeviceSettingsFileTest, TwoScannersKeepSeparateSections) {
  // One name is the start of the other, so a section match by prefix would mix the two up.
  CDeviceSettingsFile first("DUNE9X", CDeviceSettingsFile::Access::kReadWrite, root());
  CDeviceSettingsFile second("DUNE9X #2", CDeviceSettingsFile::Access::kReadWrite, root());
  ASSERT_TRUE(first.WriteInt(kPaperInKey, 0));
  // This read also stores 1 in the second section; the first scanner's 0 must survive that as well
  // as the later write of 5.
  EXPECT_EQ(second.ReadInt(kPaperInKey, kPaperInDefault), 1);
  EXPECT_EQ(first.ReadInt(kPaperInKey, kPaperInDefault), 0);
  ASSERT_TRUE(second.WriteInt(kPaperInKey, 5));
  EXPECT_EQ(first.ReadInt(kPaperInKey, kPaperInDefault), 0);
  EXPECT_EQ(Stored("DUNE9X #2"), "5");
}

TEST_F(DeviceSettingsFileTest, WithoutTheCommonDocumentsFolderTheFileLiesInPublic) {
  // A file where the folder should be: the folder can't be had.
  std::filesystem::create_directories(Host("C:\\Users\\Public"));
  std::ofstream(Host("C:\\Users\\Public") / "Documents") << "not a folder";
  CDeviceSettingsFile writer(kScanner, CDeviceSettingsFile::Access::kReadWrite, root());
  EXPECT_EQ(writer.Path(), kDeviceSettingsFallbackPath);
  ASSERT_TRUE(writer.WriteInt(kPaperInKey, 0));
  EXPECT_EQ(Stored(kScanner, kDeviceSettingsFallbackPath), "0");
  // The reader finds the same fallback by its own probe, without creating anything; otherwise the
  // two sides would use different files.
  CDeviceSettingsFile reader(kScanner, CDeviceSettingsFile::Access::kReadOnly, root());
  EXPECT_EQ(reader.Path(), kDeviceSettingsFallbackPath);
  EXPECT_EQ(reader.ReadInt(kPaperInKey, kPaperInDefault), 0);
}

TEST_F(DeviceSettingsFileTest, TheReaderCreatesAndWritesNothing) {
  // No writer has run on this root yet, so a folder or file found below could only come from the
  // reader.
  CDeviceSettingsFile reader(kScanner, CDeviceSettingsFile::Access::kReadOnly, root());
  EXPECT_EQ(reader.ReadInt(kPaperInKey, kPaperInDefault), 1);
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(Host("C:\\Users\\Public\\Documents\\Kestrelon"), ec));
  // The test does not pin which path the reader chose, so the fallback is checked too.
  EXPECT_FALSE(std::filesystem::exists(Host(kDeviceSettingsFallbackPath), ec));

  // Building the writer creates the folders, so it comes before Store puts the file there.
  CDeviceSettingsFile writer(kScanner, CDeviceSettingsFile::Access::kReadWrite, root());
  Store(kScanner, "NONE");
  CDeviceSettingsFile reader_after(kScanner, CDeviceSettingsFile::Access::kReadOnly, root());
  EXPECT_EQ(reader_after.Path(), kPath);
  EXPECT_EQ(reader_after.ReadInt(kPaperInKey, kPaperInDefault), 1);
  // The reader returned 1 for "NONE" but left the text as it was, where a writer would have
  // replaced it with "1".
  EXPECT_EQ(Stored(kScanner), "NONE");
  ASSERT_TRUE(writer.WriteInt(kPaperInKey, 0));
  // The same reader object sees the new value because ReadInt opens an IniFile on every call and
  // keeps no number of its own.
  EXPECT_EQ(reader_after.ReadInt(kPaperInKey, kPaperInDefault), 0);
}

}  // namespace
}  // namespace hal
