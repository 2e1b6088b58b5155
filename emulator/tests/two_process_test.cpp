// One device for the whole machine: two processes that load the bridge meet
// the same scanner, stimuli from the control tool reach both, NVM written by
// one is read by the other, and the device host started on demand keeps it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include "emulator/core/bus.h"
#include "emulator/install/bridge_install.h"
#include "emulator/host/protocol.h"
#include "emulator/tests/host_process.h"
#include "platform/testing/temp_machine_root.h"

extern char** environ;

namespace emulator {
namespace {

// A child process with its stdin and stdout on pipes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~Child() { finish(); }

  // Sends one line and waits for the one-line reply.
  std::string ask(const std::string& line) {
    std::fprintf(to_, "%s\n", line.c_str());
    std::fflush(to_);
    return read_line();
  }
  std::string read_line() {
    char buffer[4096];
    if (std::fgets(buffer, sizeof buffer, from_) == nullptr) return "<eof>";
    std::string text(buffer);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::string read_all() {
    std::string text;
    for (std::string line = read_line(); line != "<eof>"; line = read_line()) text += line + "\n";
    return text;
  }
  int finish() {
    if (to_ != nullptr) std::fclose(to_);
    to_ = nullptr;
    if (from_ != nullptr) std::fclose(from_);
    from_ = nullptr;
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = 0;
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return exit_code_;
  }

 private:
  pid_t pid_ = 0;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  int exit_code_ = -1;
};

// Runs the control tool to its end; returns its output, and its exit code.
std::string devctl(const std::string& command, int* exit_code = nullptr) {
  std::vector<std::string> argv{DUNE9X_DEVCTL_PATH};
  std::string word;
  for (char c : command + " ") {
    if (c == ' ') {
      if (!word.empty()) argv.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  Child tool(argv);
  const std::string out = tool.read_all();
  const int code = tool.finish();
  if (exit_code != nullptr) *exit_code = code;
  return out;
}

class OneMachineWideDevice : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override { library_ = install_bridge(root()); }
  Child client() { return Child({DUNE9X_BRIDGE_CLIENT_PATH, library_.string()}); }

  std::filesystem::path library_;
};

TEST_F(OneMachineWideDevice, StimuliFromTheControlToolReachEveryProcess) {
  Child a = client();
  Child b = client();
  ASSERT_EQ(a.ask("connect"), "ok");
  ASSERT_EQ(b.ask("connect"), "ok");
  // A new machine's scanner comes with paper; empty its tray first.
  EXPECT_EQ(a.ask("media"), "paper 1");
  int code = -1;
  devctl("tray 1 clear", &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(a.ask("media"), "paper 0");
  EXPECT_EQ(b.ask("media"), "paper 0");

  devctl("paper 1 2", &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(a.ask("media"), "paper 1");
  EXPECT_EQ(b.ask("media"), "paper 1");

  devctl("button 1 0", &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(a.ask("button"), "press 0x80");
  EXPECT_EQ(b.ask("button"), "press 0x00");  // the press was taken by the first reader
  devctl("button 1 0 long");
  EXPECT_EQ(b.ask("button"), "press 0xC0");
}

TEST_F(OneMachineWideDevice, NvmWrittenByOneIsReadByTheOther) {
  Child a = client();
  Child b = client();
  ASSERT_EQ(a.ask("connect"), "ok");
  ASSERT_EQ(b.ask("connect"), "ok");
  ASSERT_EQ(a.ask("write-pad 777"), "ok");
  EXPECT_EQ(b.ask("read-pad"), "pad 777");
  ASSERT_EQ(a.finish(), 0);
  ASSERT_EQ(b.finish(), 0);

  // The hardware goes away with its socket and comes back on the next use,
  // with its NVM and its bus as they were.
  std::filesystem::remove(wire::socket_path(root().run_dir()));
  Child c = client();
  ASSERT_EQ(c.ask("connect"), "ok");
  EXPECT_EQ(c.ask("read-pad"), "pad 777");
  EXPECT_NE(devctl("list").find("D9XEMU00001 attached"), std::string::npos);
}

TEST_F(OneMachineWideDevice, DetachFromTheToolEndsConnectionsOfBoth) {
  Child a = client();
  Child b = client();
  ASSERT_EQ(a.ask("connect"), "ok");
  ASSERT_EQ(b.ask("connect"), "ok");
  devctl("detach 1");
  EXPECT_EQ(a.ask("available"), "0");
  EXPECT_EQ(b.ask("media"), "fail");
  devctl("attach 1");
  EXPECT_EQ(a.ask("available"), "0");
  ASSERT_EQ(a.ask("connect"), "ok");
  EXPECT_EQ(a.ask("available"), "1");
  EXPECT_EQ(b.ask("available"), "0");
}

TEST_F(OneMachineWideDevice, TheTrayOutlivesAHostThatIsKilled) {
  const std::filesystem::path pages = root().directory() / "pages";
  std::filesystem::create_directories(pages);
  for (const char* name : {"a.pgm", "b.pgm"}) {
    std::ofstream(pages / name, std::ios::binary) << "P5 20 30 255\n" << std::string(600, 'x');
  }
  EXPECT_EQ(devctl("refill 1 " + pages.string()), "loaded 2\n");
  const pid_t host = testing::host_pid(root().run_dir());
  ASSERT_GT(host, 0);
  ::kill(host, SIGKILL);
  // Its socket stops answering when it is gone.
  for (int i = 0; i < 1000 && testing::host_pid(root().run_dir()) == host; ++i) ::usleep(10000);
  ASSERT_NE(testing::host_pid(root().run_dir()), host);
  EXPECT_EQ(devctl("tray 1"), "a.pgm\nb.pgm\n");
  EXPECT_NE(testing::host_pid(root().run_dir()), host);
}

// A sheet's page files are let go of after its RELEASE UNIT has answered. A
// host killed with a picked sheet in the path, or just after releasing it
// (its files perhaps still there), leaves the next host the sheets still in
// the tray, each with its page files, and no file of the sheet that left.
TEST_F(OneMachineWideDevice, AHostKilledAroundAReleaseLeavesTheTrayWhole) {
  namespace fs = std::filesystem;
  const fs::path pages = root().directory() / "pages";
  fs::create_directories(pages);
  for (const char* name : {"a.pgm", "a-back.pgm", "b.pgm", "c.pgm"}) {
    std::ofstream(pages / name, std::ios::binary) << "P5 20 30 255\n" << std::string(600, 'x');
  }
  const fs::path tray = root().directory() / "emulator" / "devices" / kDefaultSerial / "tray";
  auto page_files = [&] {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(tray)) n += entry.path().filename() != "tray";
    return n;
  };
  for (const bool released : {false, true}) {
    SCOPED_TRACE(released ? "killed after the release" : "killed with the sheet in the path");
    ASSERT_EQ(devctl("refill 1 " + pages.string()), "loaded 3\n");
    ASSERT_EQ(page_files(), 4u);
    Child scanner = client();
    ASSERT_EQ(scanner.ask("connect"), "ok");
    ASSERT_EQ(scanner.ask("scan"), "ok");
    if (released) {
      ASSERT_EQ(scanner.ask("release"), "ok");
    }
    const pid_t host = testing::host_pid(root().run_dir());
    ASSERT_GT(host, 0);
    ::kill(host, SIGKILL);
    for (int i = 0; i < 1000 && testing::host_pid(root().run_dir()) == host; ++i) ::usleep(10000);
    ASSERT_NE(testing::host_pid(root().run_dir()), host);
    scanner.finish();
    EXPECT_EQ(devctl("tray 1"), "b.pgm\nc.pgm\n");
    EXPECT_EQ(page_files(), 2u) << "the files of the sheet that left go, those of the tray stay";
  }
}

// The device's running state is written without waiting for the disk: it
// has to outlast the host's process, which it does.
TEST_F(OneMachineWideDevice, NvmWrittenBeforeTheHostIsKilledIsReadAfterIt) {
  Child a = client();
  ASSERT_EQ(a.ask("connect"), "ok");
  ASSERT_EQ(a.ask("write-pad 4242"), "ok");
  ASSERT_EQ(a.finish(), 0);
  const pid_t host = testing::host_pid(root().run_dir());
  ASSERT_GT(host, 0);
  ::kill(host, SIGKILL);
  for (int i = 0; i < 1000 && testing::host_pid(root().run_dir()) == host; ++i) ::usleep(10000);
  ASSERT_NE(testing::host_pid(root().run_dir()), host);
  Child b = client();
  ASSERT_EQ(b.ask("connect"), "ok");
  EXPECT_EQ(b.ask("read-pad"), "pad 4242");
  EXPECT_NE(testing::host_pid(root().run_dir()), host);
}

TEST_F(OneMachineWideDevice, ControlToolRefusesNonsense) {
  int code = 0;
  devctl("open the pod bay doors", &code);
  EXPECT_EQ(code, 1);
}

}  // namespace
}  // namespace emulator
