// The services tool: its command words, and a real service started,
// queried and stopped through it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"
#include "tools/svcctl/service_command.h"

namespace svcctl {
namespace {

using namespace platform;

// Checks the command words by calling parse_command directly, then runs the built tool as a child
// process against a temporary machine root. ServicesTool::run starts the tool, waits for its end,
// keeps its stderr in said_ and returns its exit code. The tests also call the service functions
// themselves, to create the service and to compare what the tool reported with the state it left
// behind. The steps inside each service test build on one another, so their order matters.
TEST(ServiceCommandWords, Table) {
  const struct {
    std::vector<std::string> words;
    // When this is false, the fields after it are fillers: the loop moves on before comparing
    // them.
    bool valid;
    Verb verb;
    std::uint32_t control;
    std::uint32_t event_type;
  } cases[] = {
      {{"start", "S"}, true, Verb::kStart, 0, 0},
      {{"stop", "S", "--wait", "500"}, true, Verb::kStop, 0, 0},
      {{"power", "S", "4"}, true, Verb::kPower, 0, 4},
      {{"session", "S", "0x7"}, true, Verb::kSession, 0, 7},
      {{"control", "S", "200", "3"}, true, Verb::kControl, 200, 3},
      {{"device", "S", "0x8004", "\\\\?\\usb#vid_1&pid_2#x#{6bdd1fc6-810f-11d0-bec7-08002be2092f}"}, true, Verb::kDevice,
       0, 0x8004},
      {{"start"}, false, Verb::kStart, 0, 0},
      {{"launch", "S"}, false, Verb::kStart, 0, 0},
      {{"power", "S"}, false, Verb::kStart, 0, 0},
      {{"power", "S", "-1"}, false, Verb::kStart, 0, 0},
      {{"power", "S", "99999999999"}, false, Verb::kStart, 0, 0},
      {{"session", "S", "7x"}, false, Verb::kStart, 0, 0},
      {{"device", "S", "0x8000"}, false, Verb::kStart, 0, 0},
      {{"query", "S", "extra"}, false, Verb::kStart, 0, 0},
      {{"stop", "S", "--wait"}, false, Verb::kStart, 0, 0},
  };
  for (const auto& c : cases) {
    std::string complaint;
    std::optional<ServiceCommand> command = parse_command(c.words, complaint);
    // Stops the test on a mismatch, so that the code below never reads a command that was not
    // made.
    ASSERT_EQ(command.has_value(), c.valid) << c.words[0] << " " << complaint;
    if (!command) {
      EXPECT_FALSE(complaint.empty());
      continue;
    }
    EXPECT_EQ(command->verb, c.verb);
    EXPECT_EQ(command->service, "S");
    EXPECT_EQ(command->control, c.control);
    EXPECT_EQ(command->event_type, c.event_type);
  }
}

class ServicesTool : public platform::testing::MachineRootTest {
 protected:
  std::uint32_t run(std::vector<std::string> arguments) {
    SpawnOptions options;
    options.program = SVCCTL_PROGRAM;
    // The program's own name goes first, as in argv; the tool's main drops it before it reads the
    // words.
    arguments.insert(arguments.begin(), SVCCTL_PROGRAM);
    options.arguments = arguments;
    const std::filesystem::path said = root().directory() / "svcctl.stderr";
    // Truncated on each run, so said_ holds the last run alone. The file is made before the tool
    // starts, which the test of refused roots relies on.
    const int fd = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    options.stderr_fd = fd;
    SpawnResult spawned = Process::spawn(options);
    ::close(fd);
    EXPECT_TRUE(spawned.process);
    // No exit code of the tool has this value, so the caller's own comparison fails as well.
    if (!spawned.process) return 0xFFFFFFFF;
    // Longer than the 30000 ms that a stop waits by default, so a slow stop is not mistaken for a
    // hung tool.
    EXPECT_EQ(spawned.process->wait(60000), WaitResult::Signaled);
    // Read only after the process has ended, when everything it wrote is in the file.
    std::ifstream in(said);
    said_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return spawned.process->exit_code();
  }
  std::string said_;  // what the last run wrote to stderr
};

TEST_F(ServicesTool, StartsQueriesAndStopsARealService) {
  platform::testing::install_file(root(), TEST_SERVICE_PROGRAM, "C:\\Program Files\\Test\\TestSvc.exe");
  ServiceConfig config;
  config.name = config.display_name = "TestSvc";
  // The inner quotes keep the path, which has a space in it, together as the program; the word
  // after them is its argument.
  config.binary_path = "\"C:\\Program Files\\Test\\TestSvc.exe\" TestSvc";
  ASSERT_EQ(create_service(config), kErrorSuccess);

  // The tool's own exit codes, and the Windows error in what it says.
  EXPECT_EQ(run({"start", "TestSvc"}), 0u);
  ServiceStatus status;
  // The next steps need a running service: the second start must be refused as already running,
  // and the power event must be accepted.
  ASSERT_EQ(wait_for_service_state("TestSvc", kServiceRunning, 30000, status), kErrorSuccess);
  EXPECT_EQ(run({"start", "TestSvc"}), 4u);
  EXPECT_EQ(run({"power", "TestSvc", "4"}), 0u);
  // 2 parses as a control code, so the refusal comes from the service side: 1052 maps to
  // kControlRefused, 6.
  EXPECT_EQ(run({"control", "TestSvc", "2"}), 6u);
  EXPECT_EQ(said_, "TestSvc: Windows error 1052, the service does not accept this control now\n");
  EXPECT_EQ(run({"stop", "TestSvc"}), 0u);
  ASSERT_EQ(query_service_status("TestSvc", status), kErrorSuccess);
  EXPECT_EQ(status.current_state, kServiceStopped);
  EXPECT_EQ(run({"stop", "TestSvc"}), 4u);
  EXPECT_EQ(run({"query", "NoSuchService"}), 3u);
  // The whole text is compared, so a status line that strayed to stderr would fail here too.
  EXPECT_EQ(said_, "NoSuchService: Windows error 1060, no such service\n");
  // A single word fails the word count before its verb is looked up.
  EXPECT_EQ(run({"nonsense"}), 2u);
}

// A hung service (its process stopped) does not answer the stop: the tool
// ends its process, as the service manager does, and says so.
TEST_F(ServicesTool, StopEndsAServiceThatDoesNotAnswer) {
  platform::testing::install_file(root(), TEST_SERVICE_PROGRAM, "C:\\Program Files\\Test\\TestSvc.exe");
  ServiceConfig config;
  config.name = config.display_name = "TestSvc";
  config.binary_path = "\"C:\\Program Files\\Test\\TestSvc.exe\" TestSvc";
  ASSERT_EQ(create_service(config), kErrorSuccess);
  ASSERT_EQ(run({"start", "TestSvc"}), 0u);
  ServiceStatus status;
  ASSERT_EQ(wait_for_service_state("TestSvc", kServiceRunning, 30000, status), kErrorSuccess);
  ASSERT_NE(status.process_id, 0u);
  // SIGSTOP freezes the process without ending it: it keeps its process id but can't answer a
  // control.
  ASSERT_EQ(::kill(static_cast<pid_t>(status.process_id), SIGSTOP), 0);

  // Set for this one run only. The exit code is kept in a variable so that the timeout is unset
  // before any check can leave the test.
  ASSERT_EQ(::setenv("DUNE9X_SERVICE_CONTROL_TIMEOUT_MS", "500", 1), 0);
  const std::uint32_t code = run({"stop", "TestSvc", "--wait", "500"});
  ::unsetenv("DUNE9X_SERVICE_CONTROL_TIMEOUT_MS");
  EXPECT_EQ(code, 0u) << said_;
  EXPECT_NE(said_.find("its process was ended"), std::string::npos) << said_;
  ASSERT_EQ(query_service_status("TestSvc", status), kErrorSuccess);
  EXPECT_EQ(status.current_state, kServiceStopped);
  // The tool reports success, yet the service's record keeps the fact that its process was ended.
  EXPECT_EQ(status.win32_exit_code, kErrorProcessAborted);
  EXPECT_EQ(run({"start", "TestSvc"}), 0u) << "it starts again";
  // A service still starting refuses the stop, as it would anywhere.
  ASSERT_EQ(wait_for_service_state("TestSvc", kServiceRunning, 30000, status), kErrorSuccess);
  EXPECT_EQ(run({"stop", "TestSvc"}), 0u) << said_;
}

TEST_F(ServicesTool, ARootThatIsNoFolderIsRefusedNotMade) {
  const std::filesystem::path missing = root().directory() / "no-such-machine";
  const struct {
    // A missing folder, a relative path, and an existing path that is a file, the one run writes
    // stderr to.
    std::string root;
  } cases[] = {{missing.string()}, {"relative/machine"}, {(root().directory() / "svcctl.stderr").string()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    // The root is checked before the command is parsed or any service looked up, so TestSvc need
    // not exist here.
    EXPECT_EQ(run({"--root", c.root, "query", "TestSvc"}), 2u);
    EXPECT_NE(said_.find("no machine at"), std::string::npos) << said_;
  }
  // Refusing is not enough: neither path may have been created on the way.
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_FALSE(std::filesystem::exists("relative"));
}

}  // namespace
}  // namespace svcctl
