// The trace logs: the line's form, UTF-8 text, silence without "C:\Log", and
// planted links, FIFOs or an open folder never written through.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "install/sysutil/trace_log.h"
#include "platform/testing/temp_machine_root.h"

namespace sysutil {

// Checks the trace log from outside: the tests call the two printf-style writers or
// append_log_line, then read back the files under the temporary machine root. The TraceLog fixture
// gives each test its own root without a Log folder, so a test that expects output has to call
// make_log_folder first. Cases that expect silence look for a missing file, an unchanged target or
// a false result, since the printf-style writers return nothing. This definition is the one
// WriteTraceLog links against, so it has to stay outside the unnamed namespace.
const char kTraceLogFileName[] = "SysutilTest.log";

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  // Binary mode keeps the CR LF pairs as they are on disk. A file that cannot be opened reads as
  // an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class TraceLog : public platform::testing::MachineRootTest {
 protected:
  // The place on the host where "C:\Log" of the temporary machine lives.
  fs::path log_folder() const { return root().directory() / "drive_c" / "Log"; }
  void make_log_folder() {
    fs::create_directories(log_folder());
    // Sets mode 0750 outright instead of relying on the umask: a folder that others may write to
    // is refused, and every test expecting output would then fail.
    fs::permissions(log_folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
};

TEST(TraceLogLine, StampWithMillisecondsAndOneCrLf) {
  platform::SystemTime time;
  time.year = 2011;
  time.month = 2;
  time.day = 3;
  time.hour = 9;
  time.minute = 5;
  time.second = 7;
  time.milliseconds = 42;
  EXPECT_EQ(format_log_line(time, "Attempt to stop service stisvc"),
            "2011/02/03 09:05:07:042 Attempt to stop service stisvc\r\n");
  // The year is not padded, so a zeroed time starts with "0/"; an empty message still leaves the
  // blank after the stamp.
  EXPECT_EQ(format_log_line(platform::SystemTime{}, ""), "0/00/00 00:00:00:000 \r\n");
}

TEST_F(TraceLog, NothingWithoutTheLogFolder) {
  WriteCoInstallerLog("line %d", 1);
  WriteTraceLog("line %d", 2);
  EXPECT_FALSE(fs::exists(log_folder()));
  // Only append_log_line reports that nothing was written; for the two calls above the missing
  // folder is the evidence.
  EXPECT_FALSE(append_log_line("CoInstaller.log", "x"));
}

TEST_F(TraceLog, LinesAppendInUtf8EachEndingInOneCrLf) {
  make_log_folder();
  WriteCoInstallerLog("Failed to stop Service %s", "Größe");
  WriteCoInstallerLog("value %d", 1234567);
  WriteTraceLog("own %s", "日本");
  const std::string shared = read_all(log_folder() / "CoInstaller.log");
  EXPECT_NE(shared.find(":") , std::string::npos);
  EXPECT_NE(shared.find(" Failed to stop Service Größe\r\n"), std::string::npos) << shared;
  EXPECT_NE(shared.find(" value 1234567\r\n"), std::string::npos) << shared;
  // A doubled CR would mean that a line ending had been added or translated twice.
  EXPECT_EQ(shared.find("\r\r"), std::string::npos);
  EXPECT_NE(read_all(log_folder() / "SysutilTest.log").find(" own 日本\r\n"), std::string::npos);
}

// A message cannot forge a line or hide part of one: each comes out as one
// line, its line breaks, escape sequences and invisible format characters
// written as escapes; paths keep their backslashes.
TEST_F(TraceLog, EachMessageIsOneLineWithItsControlsEscaped) {
  make_log_folder();
  struct Case {
    const char* message;
    const char* written;
  };
  // The order matters: line n of each log is compared with entry n. The last entry shows that a
  // trailing line end is dropped, not escaped.
  const Case cases[] = {
      {"a\n2026/01/01 00:00:00:000 forged", "a\\n2026/01/01 00:00:00:000 forged"},
      {"b\rover", "b\\rover"},
      {"c\r\nd", "c\\r\\nd"},
      {"e\x1B[31mred", "e\\x1B[31mred"},
      {"f\xE2\x80\xAEtxt.exe", "f\\xE2\\x80\\xAEtxt.exe"},  // right-to-left override
      {"g\xE2\x80\x8Bhidden", "g\\xE2\\x80\\x8Bhidden"},    // zero-width space
      {"h\tUsage", "h\\tUsage"},
      {"C:\\Program Files\\Kestrelon", "C:\\Program Files\\Kestrelon"},
      {"trailing line end\r\n", "trailing line end"},
  };
  for (const Case& c : cases) {
    // Passed through "%s", so that a message is never read as a format itself.
    WriteTraceLog("%s", c.message);
    WriteCoInstallerLog("%s", c.message);
  }
  for (const char* file : {"SysutilTest.log", "CoInstaller.log"}) {
    std::istringstream lines(read_all(log_folder() / file));
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
      // Stops before cases[count] would run past the table; a message that broke into two lines
      // ends up here.
      ASSERT_LT(count, std::size(cases)) << file << ": one line too many: " << line;
      ASSERT_FALSE(line.empty());
      EXPECT_EQ(line.back(), '\r');
      // Takes off the line's own CR, so any CR found afterwards came from the message.
      line.pop_back();
      EXPECT_EQ(line.find('\r'), std::string::npos) << line;
      // The stamp takes 24 characters: 10 for the date, a blank, 12 for the time and another
      // blank.
      EXPECT_EQ(line.substr(24), cases[count].written) << file;
    }
    EXPECT_EQ(count, std::size(cases)) << file;
  }
}

TEST_F(TraceLog, ExistingFileIsFoundWhateverItsCase) {
  make_log_folder();
  // The temporary stream closes at the end of the statement, so the old line is on disk before the
  // log is appended to.
  std::ofstream(log_folder() / "coinstaller.LOG") << "old\r\n";
  WriteCoInstallerLog("new");
  EXPECT_NE(read_all(log_folder() / "coinstaller.LOG").find("old\r\n"), std::string::npos);
  EXPECT_NE(read_all(log_folder() / "coinstaller.LOG").find(" new\r\n"), std::string::npos);
  // The host may tell upper from lower case, where a missed match would show up as a second file.
  EXPECT_FALSE(fs::exists(log_folder() / "CoInstaller.log"));
}

TEST_F(TraceLog, PlantedLinksAndFifosAreNotWrittenThrough) {
  make_log_folder();
  const fs::path target = root().directory() / "victim.txt";
  std::ofstream(target) << "keep";

  fs::create_symlink(target, log_folder() / "CoInstaller.log");
  WriteCoInstallerLog("through a symbolic link");
  fs::create_hard_link(target, log_folder() / "SysutilTest.log");
  WriteTraceLog("through a hard link");
  EXPECT_EQ(read_all(target), "keep");

  // Opening a FIFO for writing normally waits for a reader, and there is none here, so a plain
  // open would hang the test.
  ASSERT_EQ(::mkfifo((log_folder() / "Fifo.log").c_str(), 0600), 0);
  EXPECT_FALSE(append_log_line("Fifo.log", "into a FIFO"));  // returns, never blocks
  // The name would climb out of the Log folder.
  EXPECT_FALSE(append_log_line("..\\Escape.log", "x"));
}

TEST_F(TraceLog, LogFolderThatIsALinkOrOpenToAllIsRefused) {
  const fs::path elsewhere = root().directory() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(root().directory() / "drive_c");
  fs::create_directory_symlink(elsewhere, log_folder());
  WriteCoInstallerLog("via a linked folder");
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // Removes the link only, not the folder it points at, which frees the name for a real folder.
  fs::remove(log_folder());
  make_log_folder();
  // Adds one bit to 0750, giving 0752, so write access for others is the only difference from an
  // accepted folder.
  fs::permissions(log_folder(), fs::perms::others_write, fs::perm_options::add);
  WriteCoInstallerLog("into an open folder");
  EXPECT_FALSE(fs::exists(log_folder() / "CoInstaller.log"));
}

TEST_F(TraceLog, ConcurrentWritersNeverMixLines) {
  make_log_folder();
  constexpr int kLines = 300;
  auto writer = [](char tag) {
    // Long lines of a fixed length make a torn or interleaved write show up as a wrong size.
    for (int i = 0; i < kLines; ++i) WriteCoInstallerLog("%c%0200d", tag, i);
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  std::istringstream lines(read_all(log_folder() / "CoInstaller.log"));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    // 24 for the stamp, 201 for the tag and its 200 digits, and 1 for the CR; getline has already
    // taken the LF.
    ASSERT_EQ(line.size(), 24u + 201u + 1u) << line;
    EXPECT_EQ(line.back(), '\r');
  }
  EXPECT_EQ(count, 2 * kLines);
}

}  // namespace
}  // namespace sysutil
