// The control tool's command line: its usage when asked, a machine root that
// is not there refused (no machine, no device host made there), and a number
// out of range refused with the range it may take.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "emulator/core/control_commands.h"
#include "platform/process/process.h"
#include "platform/testing/temp_machine_root.h"

namespace {

namespace fs = std::filesystem;

struct Ran {
  // No test here expects 255, so a run that never started can't pass for one that ended with 0, 1
  // or 2.
  std::uint32_t code = 255;
  std::string out;
  std::string err;
};

class DevctlCommandLine : public platform::testing::MachineRootTest {
 protected:
  // Runs the tool with its two output streams sent to files in the machine root, waits for its end
  // and reads the files back. With files instead of pipes, nobody has to drain the output while
  // the tool runs.
  Ran Devctl(std::vector<std::string> words) {
    words.insert(words.begin(), DUNE9X_DEVCTL_PATH);
    const fs::path out = root().directory() / "out.txt", err = root().directory() / "err.txt";
    // HelpPrintsTheUsage runs the tool twice in one root, so the file is emptied on opening: the
    // second run must not be judged by text of the first.
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    platform::SpawnOptions options;
    options.program = DUNE9X_DEVCTL_PATH;
    options.arguments = words;
    options.stdout_fd = out_fd;
    options.stderr_fd = err_fd;
    platform::SpawnResult result = platform::Process::spawn(options);
    ::close(out_fd);
    ::close(err_fd);
    Ran ran;
    // An ASSERT can't be used in a function that returns a value, hence the explicit return before
    // the process is touched.
    EXPECT_TRUE(result.process) << result.detail;
    if (!result.process) return ran;
    EXPECT_EQ(result.process->wait(60000), platform::WaitResult::Signaled);
    ran.code = result.process->exit_code();
    // Read only after the wait: until the tool has ended, the files may be incomplete.
    ran.out = Text(out);
    ran.err = Text(err);
    return ran;
  }
  static std::string Text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(DevctlCommandLine, HelpPrintsTheUsage) {
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    const Ran ran = Devctl({help});
    EXPECT_EQ(ran.code, 0u) << ran.err;
    EXPECT_EQ(ran.out.rfind("usage: dune9x-devctl", 0), 0u) << ran.out;
    EXPECT_NE(ran.out.find("refill H FOLDER"), std::string::npos) << ran.out;
    // Every command the bus takes, with its arguments.
    for (const emulator::ControlCommand& command : emulator::ControlCommands()) {
      // The line breaks on both sides make this match a whole line, so a verb can't be found
      // merely as the beginning of a longer one. A verb without arguments gets no trailing space.
      const std::string form = std::string("\n  ") + command.verb + (*command.arguments ? " " : "") + command.arguments;
      EXPECT_NE(ran.out.find(form + "\n"), std::string::npos) << form << " is not listed:\n" << ran.out;
    }
  }
}

TEST_F(DevctlCommandLine, ARootThatIsNotThereIsRefusedAndNotMade) {
  // One path for each half of the tool's check: the first is absolute but no directory, the second
  // is not absolute.
  for (const fs::path& missing : {root().directory() / "no-such-machine", fs::path("relative-machine")}) {
    SCOPED_TRACE(missing);
    const Ran ran = Devctl({"--root", missing.string(), "list"});
    EXPECT_EQ(ran.code, 2u) << ran.err;
    EXPECT_NE(ran.err.find("no machine at '" + missing.string() + "'"), std::string::npos) << ran.err;
    EXPECT_FALSE(fs::exists(missing));
  }
}

TEST_F(DevctlCommandLine, ANumberOutOfRangeIsRefusedWithItsRange) {
  // 1001 is the first number past the limit. The root exists, so the command gets as far as the
  // device host, and its refusal ends the tool with 1, not with the 2 of a usage error.
  const Ran ran = Devctl({"--root", root().directory().string(), "paper", "1", "1001"});
  EXPECT_EQ(ran.code, 1u) << ran.err;
  EXPECT_NE(ran.err.find("bad number '1001' (0 to 1000)"), std::string::npos) << ran.err;
}

}  // namespace
