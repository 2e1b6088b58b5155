// Another process at a device's lock event (the oem_lock_contender
// program), driven one line at a time.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/process/process.h"

namespace oem::testing {

// Starts the contender program on a named lock and talks to it over two pipes, one line out and
// one line back. The program prints "opened" or "missing" before it reads a command, so ReadLine
// has to take that line first; otherwise Ask returns the answer to the previous command.
class Contender {
 public:
  explicit Contender(const std::string& lock_name) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    platform::SpawnOptions options;
    options.program = OEM_LOCK_CONTENDER_PATH;
    options.arguments = {OEM_LOCK_CONTENDER_PATH, lock_name};
    options.stdin_fd = in[0];
    options.stdout_fd = out[1];
    platform::SpawnResult spawned = platform::Process::spawn(options);
    ::close(in[0]);
    ::close(out[1]);
    if (!spawned.process) throw std::runtime_error("cannot start the contender: " + spawned.detail);
    process_ = std::make_unique<platform::Process>(std::move(*spawned.process));
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~Contender() {
    // The write end has to close before the wait: end of input is what ends the program's command
    // loop, and the wait has no time limit.
    std::fclose(to_);
    std::fclose(from_);
    process_->wait(platform::kInfinite);
  }
  std::string ReadLine() {
    char buffer[128];
    if (std::fgets(buffer, sizeof buffer, from_) == nullptr) return "<eof>";
    std::string text(buffer);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::string Ask(const std::string& line) {
    std::fprintf(to_, "%s\n", line.c_str());
    std::fflush(to_);
    return ReadLine();
  }

 private:
  std::unique_ptr<platform::Process> process_;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

}  // namespace oem::testing
