// The front end as a child process, its standard error read line by line
// with deadlines, so a test sees what it says while it runs.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/process/process.h"

namespace mainjob::testing {

class FrontEnd {
 public:
  using Clock = std::chrono::steady_clock;

  // `arguments` follow the program's name; `environment` changes the child's.
  // Another `program` has its standard output read as well.
  explicit FrontEnd(std::vector<std::string> arguments, std::vector<platform::EnvironmentChange> environment = {},
                    const std::string& program = DUNE9X_SCAN_PATH) {
    int pipe[2];
    EXPECT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    read_end_ = pipe[0];
    platform::SpawnOptions options;
    options.program = program;
    arguments.insert(arguments.begin(), program);
    options.arguments = std::move(arguments);
    options.environment = std::move(environment);
    options.stderr_fd = pipe[1];
    if (program != DUNE9X_SCAN_PATH) options.stdout_fd = pipe[1];
    platform::SpawnResult result = platform::Process::spawn(options);
    ::close(pipe[1]);
    EXPECT_TRUE(result.process) << result.detail;
    process_ = std::move(result.process);
  }
  ~FrontEnd() {
    if (process_ && process_->wait(0) == platform::WaitResult::Timeout) process_->terminate(1);
    ::close(read_end_);
  }
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;

  pid_t pid() const { return static_cast<pid_t>(process_->pid()); }

  // Reads standard error until a line holding `text` came (true), or the
  // stream ended or the deadline passed (false).
  bool WaitForLine(const std::string& text, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      if (text_.find(text) != std::string::npos) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{read_end_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(read_end_, buffer, sizeof buffer);
      if (n <= 0) return text_.find(text) != std::string::npos;
      text_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Waits for the end; the exit code, or nothing past the limit.
  std::optional<std::uint32_t> WaitForExit(std::chrono::seconds limit) {
    if (process_->wait(static_cast<std::uint32_t>(std::chrono::milliseconds(limit).count())) !=
        platform::WaitResult::Signaled) {
      return std::nullopt;
    }
    WaitForLine("\n\n", std::chrono::seconds(1));  // the rest of the stream, up to its end
    return process_->exit_code();
  }
  // The program's own last line, its "dune9x-scan: " summary; a sanitizer's
  // report written at exit comes after it and is skipped.
  std::string LastLine() const {
    static constexpr std::string_view kOwn = "dune9x-scan: ";
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text_.size()) {
      const std::size_t to = std::min(text_.find('\n', from), text_.size());
      if (to > from) lines.push_back(text_.substr(from, to - from));
      from = to + 1;
    }
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
      if (line->rfind(kOwn, 0) == 0) return *line;
    }
    return lines.empty() ? std::string() : lines.back();
  }
  const std::string& Text() const { return text_; }

 private:
  int read_end_ = -1;
  std::optional<platform::Process> process_;
  std::string text_;
};

// How a scanner stops answering.
enum class Stall {
  kEveryCall,     // every call, the setting of its time-out included
  kFromTheCheck,  // first the connection check of the next lock step, which
                  // then opens the device again; every call once it hangs
};

// The moment the first stalled call was seen hung, and the device time-out
// it waits out.
struct StallStart {
  FrontEnd::Clock::time_point at;
  std::chrono::seconds time_out{0};
};

// Stops the device as `how` says (`device` sends the emulator's controls) and
// waits until a call hangs in it.
inline StallStart StallTheDevice(Stall how, const std::function<std::string(const std::string&)>& device) {
  auto hang = [&](const char* kind) { device(std::string("hang ") + kind + " 1 1 1000000"); };
  const char* const rest[] = {"setdata", "getdata", "status", "info", "memread", "timeout"};
  if (how == Stall::kEveryCall) {
    for (const char* kind : rest) hang(kind);
  }
  hang("available");
  device("wait-blocked 1 300000");
  StallStart start{FrontEnd::Clock::now()};
  std::istringstream state(device("state 1"));
  for (std::string line; std::getline(state, line);) {
    if (line.rfind("timeout=", 0) == 0) start.time_out = std::chrono::seconds(std::stoul(line.substr(8)));
  }
  if (how == Stall::kFromTheCheck) {
    for (const char* kind : rest) hang(kind);
  }
  return start;
}

// Once `job` wrote its first side, the device stops answering as `how` says:
// the job ends as not answering within about one device time-out (the one
// the first stalled call waits out, and half of it for the job's end), not
// two: the calls after it (the next lock step's reopening, the clean-up) do
// not wait out another.
inline void ExpectAStallEndsTheJob(FrontEnd& job, const std::function<std::string(const std::string&)>& device,
                                   Stall how = Stall::kEveryCall) {
  ASSERT_TRUE(job.WaitForLine("page 1 front:", std::chrono::seconds(120))) << job.Text();
  const StallStart stalled = StallTheDevice(how, device);
  ASSERT_GT(stalled.time_out.count(), 0);
  const std::optional<std::uint32_t> code = job.WaitForExit(std::chrono::seconds(600));
  const auto took = FrontEnd::Clock::now() - stalled.at;
  ASSERT_TRUE(code) << "the job hangs: " << job.Text();
  EXPECT_EQ(*code, 5u) << job.Text();
  EXPECT_NE(job.LastLine().find("answer"), std::string::npos) << job.Text();
  EXPECT_LT(took, stalled.time_out * 3 / 2)
      << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s after a call hung for "
      << stalled.time_out.count() << " s\n"
      << job.Text();
}

// With the device still stalled as StallTheDevice left it, the next job of
// `arguments` ends as not answering (exit 5, its line) while the device
// still stalls, having let exactly one call of its own run into the
// device's time-out: its look for the scanner asks a device that stalls
// once, not once for each question nor again. Calls of a service on the
// same device are not the job's.
inline void ExpectTheNextJobEndsWhileTheDeviceStalls(const std::vector<std::string>& arguments,
                                                     const std::function<std::string(const std::string&)>& device,
                                                     const std::vector<platform::EnvironmentChange>& environment = {}) {
  FrontEnd job(arguments, environment);
  const std::optional<std::uint32_t> code = job.WaitForExit(std::chrono::seconds(600));
  ASSERT_TRUE(code) << "the job hangs: " << job.Text();
  EXPECT_EQ(*code, 5u) << job.Text();
  EXPECT_NE(job.LastLine().find("answer"), std::string::npos) << job.Text();
  EXPECT_EQ(device("hung-calls 1 " + std::to_string(job.pid())), "1\n") << job.Text();
}

// Ctrl-C just before the job's read that picks the first sheet: the lamp
// holds the first read off (the job says it waits for the lamp), and is
// warm the moment before the signal, so the job's next read, the one that
// answers the signal, would pick the sheet. A job that read again on its
// own between the two (its look at the lamp ended) leaves that moment
// undecided, and it is taken again.
inline void ExpectCtrlCAfterTheLampsWarmUpFeedsNone(const std::vector<std::string>& arguments,
                                                    const std::function<std::string(const std::string&)>& device,
                                                    const std::vector<platform::EnvironmentChange>& environment) {
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 5) << "every moment came after the job's own next read";
    device("paper 1 2");
    const std::string before = device("tray 1");
    device("lamp 1 on 600000");
    FrontEnd job(arguments, environment);
    ASSERT_TRUE(job.WaitForLine("lamp is warming up", std::chrono::seconds(300))) << job.Text();
    device("lamp 1 on 0");
    ASSERT_EQ(::kill(job.pid(), SIGINT), 0);
    const bool decided = device("tray 1") == before;
    const std::optional<std::uint32_t> code = job.WaitForExit(std::chrono::seconds(60));
    ASSERT_TRUE(code) << "still running after the signal: " << job.Text();
    if (!decided) continue;
    EXPECT_EQ(*code, 6u) << job.Text();
    EXPECT_EQ(device("tray 1"), before) << "a sheet left the tray after Ctrl-C: " << job.Text();
    return;
  }
}

}  // namespace mainjob::testing
