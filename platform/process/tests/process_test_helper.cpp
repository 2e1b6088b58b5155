// A child program for the process tests. Commands:
//   exit N             exit with the 32-bit code N (exit_process)
//   return N           return N from main (the kernel keeps 8 bits)
//   env NAME...        print "NAME=value" (or "NAME unset") for each name
//   session            print this process's session id
//   console-session    print the machine's active console session
//   fd N               print whether descriptor N is open
//   cwd                print the working directory
//   wait-stdin         read stdin until it closes, then exit 0
//   ready-wait-stdin   print "ready", then as wait-stdin
//   spawn-waiter       start "wait-stdin" as a child, print its pid, exit
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/process/environment.h"
#include "platform/process/process.h"
#include "platform/process/session.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: process_test_helper COMMAND [ARGS]\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  if (command == "exit" && argc == 3) platform::exit_process(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 0)));
  if (command == "return" && argc == 3) return std::atoi(argv[2]);
  if (command == "env") {
    for (int i = 2; i < argc; ++i) {
      std::optional<std::string> value = platform::get_environment_variable(argv[i]);
      if (value) {
        std::printf("%s=%s\n", argv[i], value->c_str());
      } else {
        std::printf("%s unset\n", argv[i]);
      }
    }
    return 0;
  }
  if (command == "session") {
    std::printf("%u\n", platform::current_session_id());
    return 0;
  }
  if (command == "console-session") {
    std::printf("%u\n", platform::active_console_session());
    return 0;
  }
  if (command == "fd" && argc == 3) {
    std::printf("%s\n", ::fcntl(std::atoi(argv[2]), F_GETFD) >= 0 ? "open" : "closed");
    return 0;
  }
  if (command == "cwd") {
    std::printf("%s\n", std::filesystem::current_path().c_str());
    return 0;
  }
  if (command == "ready-wait-stdin") {
    std::printf("ready\n");
    std::fflush(stdout);
    command = "wait-stdin";
  }
  if (command == "wait-stdin") {
    char buffer[256];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    return 0;
  }
  if (command == "spawn-waiter") {
    platform::SpawnOptions options;
    options.program = "/proc/self/exe";
    options.arguments = {argv[0], "wait-stdin"};
    // Not our stdout: the test reads that until it closes.
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) return 2;
    options.stdout_fd = null_fd;
    platform::SpawnResult spawned = platform::Process::spawn(options);
    if (!spawned.process) return 2;
    std::printf("%u\n", spawned.process->pid());
    return 0;
  }
  return usage();
}
