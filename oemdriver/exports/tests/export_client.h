// A second process running the installed library, one export per line on
// its stdin and one answer line each (see oem_export_client.cpp).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/process/process.h"

namespace oem::testing {

class ExportClient {
 public:
  ExportClient() {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    platform::SpawnOptions options;
    options.program = OEM_EXPORT_CLIENT_PATH;
    options.stdin_fd = in[0];
    options.stdout_fd = out[1];
    platform::SpawnResult spawned = platform::Process::spawn(options);
    ::close(in[0]);
    ::close(out[1]);
    if (!spawned.process) throw std::runtime_error("cannot start the client: " + spawned.detail);
    process_ = std::make_unique<platform::Process>(std::move(*spawned.process));
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~ExportClient() {
    if (to_ != nullptr) std::fclose(to_);
    if (from_ != nullptr) std::fclose(from_);
    Kill();
  }
  ExportClient(const ExportClient&) = delete;
  ExportClient& operator=(const ExportClient&) = delete;

  void Send(const std::string& line) {
    std::fprintf(to_, "%s\n", line.c_str());
    std::fflush(to_);
  }
  std::string ReadLine() {
    char buffer[512];
    if (std::fgets(buffer, sizeof buffer, from_) == nullptr) return "<eof>";
    std::string text(buffer);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::string Ask(const std::string& line) {
    Send(line);
    return ReadLine();
  }
  // Ends the process at once, whatever it is doing (stopped too).
  void Kill() {
    if (!process_) return;
    process_->terminate(1);
    process_->wait(platform::kInfinite);
    process_.reset();
  }
  // Freezes the process where it is, as a debugger or a job-control stop would.
  void Stop() { ::kill(static_cast<pid_t>(process_->pid()), SIGSTOP); }

 private:
  std::unique_ptr<platform::Process> process_;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

}  // namespace oem::testing
