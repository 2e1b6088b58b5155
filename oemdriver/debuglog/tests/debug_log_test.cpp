/*
 * Exercises the debug log through its public functions inside a temporary machine root and checks
 * the files left on disk. Tests that open the log write their registry values first, because the
 * settings are read only at an opening. The log is one process-wide state, so its text is read
 * back after CloseDebugLog, which makes the flush thread empty the ring. Two tests go below that
 * level: one calls ReadDebugSettings alone, the other AppendToHostFile against a lock held by
 * another process.
 */
#include "oemdriver/debuglog/debug_log.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "oemdriver/debuglog/debug_settings.h"
#include "oemdriver/debuglog/log_file.h"
#include "platform/sync/tests/child_process.h"
#include "platform/registry/registry_key.h"
#include "platform/testing/temp_machine_root.h"

namespace oem {
namespace {

class DebugLogTest : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    // Appending creates a missing file but no directories, so the folder named by SAVEPATH has to
    // exist beforehand.
    std::filesystem::create_directories(log_dir());
  }
  // Also runs after a failed assertion. A log left open would make the next OpenDebugLog return at
  // once and keep the old settings; closing twice does no harm.
  void TearDown() override { CloseDebugLog(); }

  std::filesystem::path log_dir() const { return root().drive_c() / "logs"; }
  std::filesystem::path log_file() const { return log_dir() / "TRDrv.txt"; }

  platform::RegistryKey Settings() {
    platform::RegistryKey key;
    EXPECT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .create(kDebugSettingsKey, platform::kKeyAllAccess, key),
              platform::kErrorSuccess);
    return key;
  }

  // SAVEPATH is stored without its last backslash, so the folder checks also cover the one
  // ReadDebugSettings adds. DELETELOG is left as it was.
  void Configure(std::uint32_t debug_level, std::uint32_t driver_level, bool buffered = true) {
    platform::RegistryKey key = Settings();
    key.set_string("SAVEPATH", "C:\\logs");
    key.set_dword("DEBUGLEVEL", debug_level);
    key.set_dword("DRIVERLEVEL", driver_level);
    key.set_dword("BUFFERED_LOG", buffered ? 1 : 0);
  }

  // A file that can't be opened reads as an empty string, so a check that some text is absent
  // needs another that expected text is present.
  static std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(DebugLogTest, TheLargerOfTheTwoLevelsApplies) {
  Configure(1, 3);
  OpenDebugLog();
  EXPECT_TRUE(IsDebugLogOpen());
  EXPECT_EQ(DebugLevel(), 3u);
  EXPECT_EQ(DebugLogFolder(), "C:\\logs\\");
  const std::uint8_t raw[] = {1, 2, 3};
  EXPECT_TRUE(DumpToFile("raw.bin", raw, sizeof raw));
  EXPECT_EQ(Read(log_dir() / "raw.bin"), std::string("\x01\x02\x03", 3));
  EXPECT_TRUE(DeleteDumpFile("raw.bin"));
  EXPECT_FALSE(std::filesystem::exists(log_dir() / "raw.bin"));
}

TEST_F(DebugLogTest, NoLevelsOrNoKeyMeanNoLogFile) {
  // Without level values the level is 0. The writer then writes nothing and the start block, at
  // level 1, is dropped too, so no file is created.
  Settings().set_string("SAVEPATH", "C:\\logs\\");
  OpenDebugLog();
  EXPECT_EQ(DebugLevel(), 0u);
  EXPECT_EQ(DebugPrint(1, "=> %s", "InitializeDriver"), 0);
  CloseDebugLog();
  EXPECT_FALSE(std::filesystem::exists(log_file()));
}

TEST_F(DebugLogTest, MissingKeyLeavesTheDefaults) {
  DebugSettings settings = ReadDebugSettings();
  EXPECT_EQ(settings.folder, "C:\\");
  EXPECT_EQ(settings.level, 0u);
  EXPECT_TRUE(settings.buffered);
  EXPECT_EQ(settings.delete_log_days, 0u);
}

TEST_F(DebugLogTest, LogStartsWithTheDebugStartBlockAndKeepsLevels) {
  for (bool buffered : {true, false}) {
    // Appends would keep the first round's text, and the unbuffered round could then pass on the
    // buffered round's lines.
    std::filesystem::remove(log_file());
    Configure(1, 0, buffered);
    OpenDebugLog();
    DebugPrint(1, "=> %s", "InitializeDriver");
    DebugPrint(2, "hidden %d", 2);
    DebugPrint(1, "<= %s ret = %d", "InitializeDriver", 1);
    DebugPrint(1, "big %I64u", 12345678901234ull);
    CloseDebugLog();
    std::string text = Read(log_file());
    EXPECT_NE(text.find("============Debug Start==========\r\n"), std::string::npos);
    EXPECT_NE(text.find("Windows : Version 10.0 build"), std::string::npos);
    EXPECT_NE(text.find("CPU Frequency : "), std::string::npos);
    // The leading " : " ends the time prefix. The test thread opened the log and holds entry 0, so
    // no indentation comes between prefix and message.
    EXPECT_NE(text.find(" : => InitializeDriver\r\n"), std::string::npos);
    EXPECT_NE(text.find(" : <= InitializeDriver ret = 1\r\n"), std::string::npos);
    EXPECT_NE(text.find(" : big 12345678901234\r\n"), std::string::npos);
    EXPECT_EQ(text.find("hidden"), std::string::npos) << "buffered " << buffered;
  }
}

TEST_F(DebugLogTest, HexDumpFormat) {
  Configure(2, 0, false);
  OpenDebugLog();
  std::uint8_t bytes[20];
  // The cast wraps at 256: index 15 gives ff and index 16 gives 00, so the second line holds 00 to
  // 03.
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<std::uint8_t>(0xF0 + i);
  DebugHexDump(2, bytes, sizeof bytes);
  DebugHexDump(3, bytes, sizeof bytes);  // above the level: nothing
  CloseDebugLog();
  std::string text = Read(log_file());
  // The space before the line end comes from the "%02x " of the last byte.
  EXPECT_NE(text.find(" : 0000 : f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff \r\n"), std::string::npos);
  EXPECT_NE(text.find(" : 0010 : 00 01 02 03 \r\n"), std::string::npos);
  // A second "0010" would mean that the level 3 dump was written as well.
  EXPECT_EQ(text.find("0010", text.find("0010") + 1), std::string::npos);
}

TEST_F(DebugLogTest, LogAndDumpFilesAreOwnerOnly) {
  Configure(3, 0);
  OpenDebugLog();
  DumpToFile("raw.bin", "x", 1);
  CloseDebugLog();
  for (const auto& file : {log_file(), log_dir() / "raw.bin"}) {
    struct stat info {};
    // 077 covers the group and other permission bits, none of which may be set.
    ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_mode & 077, 0u) << file;
  }
}

TEST_F(DebugLogTest, AppendToFileModes) {
  Configure(1, 0);
  OpenDebugLog();
  // Mode 2 keeps what is there, so the two calls join up; 0x100 puts the log folder in front of
  // the bare name.
  EXPECT_TRUE(AppendToFile("a.bin", "abc", 3, 2 | 0x100));
  EXPECT_TRUE(AppendToFile("a.bin", "def", 3, 2 | 0x100));
  EXPECT_EQ(Read(log_dir() / "a.bin"), "abcdef");
  // Mode 1 truncates first, and without 0x100 the path must be complete.
  EXPECT_TRUE(AppendToFile("C:\\logs\\a.bin", "xy", 2, 1));
  EXPECT_EQ(Read(log_dir() / "a.bin"), "xy");
  // Null data is accepted only with a length of 0, which in mode 1 deletes the file.
  EXPECT_TRUE(AppendToFile("C:\\logs\\a.bin", nullptr, 0, 1));
  EXPECT_FALSE(std::filesystem::exists(log_dir() / "a.bin"));
  EXPECT_FALSE(AppendToFile("C:\\..\\..\\escape.bin", "x", 1, 2)) << "paths stay on the machine";
}

// A process stopped while it holds the log file's lock costs a writer a
// bounded wait and the lines it had, never its thread for ever.
TEST_F(DebugLogTest, AStoppedHolderOfTheLogLockCostsABoundedWait) {
  ASSERT_EQ(::setenv("DUNE9X_ROOT_LOCK_WAIT_MS", "300", 1), 0);
  const std::filesystem::path file = log_dir() / "held.txt";
  platform::testing::StoppedLockHolder holder(file);
  ASSERT_TRUE(holder.holds());
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(AppendToHostFile(file, "lost\n", 5, kAppendOpenAlways));
  const std::string told = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(told.find("held by process " + std::to_string(holder.pid())), std::string::npos) << told;
  holder.end();
  ::unsetenv("DUNE9X_ROOT_LOCK_WAIT_MS");
  EXPECT_TRUE(AppendToHostFile(file, "kept\n", 5, kAppendOpenAlways));
  // Only the second text may be there: the refused append must not have left anything behind or
  // written it later.
  EXPECT_EQ(Read(file), "kept\n");
}

// Ages are compared as whole UTC days with the limit included: 7 days back gives 7 >= 7 and
// deletes, 6 does not.
TEST_F(DebugLogTest, DeleteLogRemovesOnlyOldEnoughLogs) {
  struct Case {
    int age_days;
    bool deleted;
  } cases[] = {{8, true}, {7, true}, {6, false}};
  for (const Case& c : cases) {
    Configure(1, 0, false);
    Settings().set_dword("DELETELOG", 7);
    { std::ofstream(log_file(), std::ios::trunc) << "old line\r\n"; }
    auto then = std::chrono::system_clock::now() - std::chrono::hours(24 * c.age_days);
    timespec times[2];
    // Only access and modification times can be set back; a recorded birth time stays at today.
    // The age still counts because FileCreationTime takes the earlier of birth and modification
    // time.
    times[0].tv_sec = times[1].tv_sec = std::chrono::system_clock::to_time_t(then);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, log_file().c_str(), times, 0), 0);
    OpenDebugLog();
    CloseDebugLog();
    std::string text = Read(log_file());
    EXPECT_EQ(text.find("old line") == std::string::npos, c.deleted) << c.age_days << " days";
    // The start block must appear in all cases, whether it was appended to the old log or began a
    // new one.
    EXPECT_NE(text.find("Debug Start"), std::string::npos);
  }
}

}  // namespace
}  // namespace oem
