// Splitting Windows command lines and starting a program by one.
#include "platform/process/command_line.h"

#include <gtest/gtest.h>

#include "platform/files/path_mapping.h"
#include "platform/process/tests/child_run.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Checks how a Windows command line is split into arguments, then starts real children from such
// lines. The splitting cases are a table of lines and expected arguments. The start tests share a
// fixture that puts the helper program into a machine root under a Windows path, and judge a child
// by its piped output and exit code, or a refusal by its error and detail.
TEST(CommandLine, SplitsAsWindowsProgramsDo) {
  struct Case {
    const char* line;
    Args expected;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"prog", {"prog"}},
      {"  prog  a\tb  ", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\X\\x.exe\" -Embedding", {"C:\\Program Files\\X\\x.exe", "-Embedding"}},
      {"\"C:\\dir\\\" next", {"C:\\dir\\", "next"}},  // the program name takes no escapes
      {"p \"a b\" c", {"p", "a b", "c"}},
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},   // 3 backslashes + quote
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},  // 2 backslashes + quote opens quoting
      {"p a\\b\\\\c", {"p", "a\\b\\\\c"}},  // backslashes without a quote stay
      {"p \"\"", {"p", ""}},
      {"p \"a\"\"b\"", {"p", "a\"b"}},
      {"p \"unterminated arg", {"p", "unterminated arg"}},
      {"\"unterminated program", {"unterminated program"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_command_line(c.line), c.expected) << c.line;
}

class SpawnCommandLine : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    // The folder has to exist first, because copy_file doesn't create parent directories.
    ASSERT_EQ(create_windows_directories("C:\\Program Files\\Pelmoria", root()), kErrorSuccess);
    fs::copy_file(testing::helper_path(),
                  map_windows_path("C:\\Program Files\\Pelmoria\\Helper.exe", root()).value());
  }
};

TEST_F(SpawnCommandLine, StartsTheProgramTheLineNames) {
  testing::Pipe out;
  SpawnOptions options;
  options.stdout_fd = out.write_end;
  // The line differs from the copied file in case and omits ".exe", so the start depends on
  // Windows-style lookup. The quoted last argument must arrive as one, blank included, for the
  // expected output to match.
  SpawnResult spawned = spawn_command_line("\"c:\\program files\\PELMORIA\\helper\" env \"Dune9x Var\"", options);
  // This process must drop its own write end, or read_all() would wait forever for the end of the
  // file.
  out.close_write();
  ASSERT_TRUE(spawned.process) << spawned.detail;
  EXPECT_EQ(out.read_all(), "Dune9x Var unset\n");
  EXPECT_EQ(spawned.process->wait(kInfinite), WaitResult::Signaled);
  EXPECT_EQ(spawned.process->exit_code(), 0u);

  spawned = spawn_command_line("\"C:\\Program Files\\Pelmoria\\Helper.exe\" exit 9");
  ASSERT_TRUE(spawned.process);
  spawned.process->wait(kInfinite);
  EXPECT_EQ(spawned.process->exit_code(), 9u);
}

TEST_F(SpawnCommandLine, RefusesWhatItCannotFind) {
  // In order: no program at all, a bare file name without a folder, an unquoted path with a blank
  // to a file that isn't there, another drive, and a path that climbs above the root of C:.
  for (const char* line : {"", "Helper.exe exit 0", "C:\\Program Files\\Pelmoria\\Missing.exe", "D:\\x.exe",
                           "C:\\..\\..\\bin\\sh -c true"}) {
    SpawnResult result = spawn_command_line(line);
    EXPECT_FALSE(result.process) << line;
    EXPECT_NE(result.error, kErrorSuccess) << line;
    EXPECT_FALSE(result.detail.empty()) << line;
  }
}

// An x86 program's own starts go through its file-system redirection; a
// 64-bit starter acting for it (the service manager, COM's activation)
// starts the program the line names.
TEST_F(SpawnCommandLine, TheStartersBitnessRedirectsTheSystemFolder) {
  ASSERT_EQ(create_windows_directories("C:\\Windows\\System32", root()), kErrorSuccess);
  fs::copy_file(testing::helper_path(), map_windows_path("C:\\Windows\\System32\\Helper.exe", root()).value());
  // Declares this process x86 for the length of the test. `declared` is initialised before the
  // constructor body runs, so it holds the earlier value, and the destructor restores it even when
  // an ASSERT leaves the test early.
  struct AsX86 {
    Bitness declared = process_bitness();
    AsX86() { set_process_bitness(Bitness::X86); }
    ~AsX86() { set_process_bitness(declared); }
  } x86;
  struct Case {
    Bitness starter;
    bool starts;
  };
  // The process stays declared as x86 in both rounds and only the starter argument changes, so the
  // outcome shows that the argument decides. The x86 starter is redirected away from System32, the
  // one system folder given a copy, and finds no file.
  for (const Case& c : {Case{Bitness::X86, false}, Case{Bitness::X64, true}}) {
    SpawnResult spawned = spawn_command_line("C:\\Windows\\System32\\Helper.exe exit 3", {}, c.starter);
    ASSERT_EQ(static_cast<bool>(spawned.process), c.starts) << spawned.detail;
    if (!spawned.process) {
      EXPECT_EQ(spawned.error, kErrorFileNotFound);
      continue;
    }
    spawned.process->wait(kInfinite);
    EXPECT_EQ(spawned.process->exit_code(), 3u);
  }
}

}  // namespace
}  // namespace platform
