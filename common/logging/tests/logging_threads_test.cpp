// Lines logged by several threads of two processes through the whole stack
// arrive whole in the application's log file.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <set>
#include <thread>

#include "common/logging/diagnostics.h"
#include "common/logging/func_trace.h"
#include "common/logging/log_client.h"
#include "framework/diagnostics/testing/diag_test_setup.h"
#include "platform/testing/temp_machine_root.h"

namespace common {
namespace {

namespace diag = framework::diagnostics;

class Worker {
  DUNE9X_LOGGING_BLOCK("Worker")
 public:
  int Step(const char* who, int thread, int i) {
    int result = i;
    KES_TRACE_METHOD(trace, "Worker::Step");
    if (trace) trace->SetReturnInt(&result, nullptr);
    KES_LOG_INFO("%s/%d/%d/%s", who, thread, i, std::string(200, 'x').c_str());
    return result;
  }
};

constexpr int kThreads = 4;
constexpr int kSteps = 100;

// Starts diagnostics, logs from kThreads threads sharing one object, stops.
void RunWorkers(const char* who) {
  StartDiagnostics("Kestrelon", "DUNE9XHAL");
  Worker worker;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&worker, who, t] {
      for (int i = 0; i < kSteps; ++i) worker.Step(who, t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  StopDiagnostics();
}

class LoggingThreadsTest : public platform::testing::MachineRootTest {};

TEST_F(LoggingThreadsTest, TwoProcessesAndSeveralThreadsWriteWholeLines) {
  diag::DiagConfig config = diag::testing::InstallEmitter(root());
  config.SetLevel("DUNE9XHAL", "Worker", 7);
  diag::testing::SaveConfig(root(), config);

  // Forked before any thread exists in this process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RunWorkers("child");
    ::_exit(0);
  }
  RunWorkers("parent");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const auto lines = diag::testing::ReadLog(root(), "Kestrelon", "DUNE9XHAL");
  // Per step: entry, message, exit.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 * kThreads * kSteps * 3));
  std::set<std::string> messages;
  std::set<std::uint32_t> processes;
  for (const auto& line : lines) {
    ASSERT_EQ(line.source, "DUNE9XHAL.Worker") << line.message.substr(0, 80);
    processes.insert(line.process_id);
    if (line.message.rfind("Worker::Step", 0) == 0) continue;
    ASSERT_EQ(line.message.size() - line.message.rfind('/') - 1, 200u);
    messages.insert(line.message);
  }
  EXPECT_EQ(messages.size(), static_cast<std::size_t>(2 * kThreads * kSteps));
  EXPECT_EQ(processes.size(), 2u);
}

// Waits for a child with a deadline; false when it did not end in time (it
// is then killed) or ended other than with exit code 0.
bool ChildSucceeded(pid_t child) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (pidfd < 0) return false;
  pollfd event{pidfd, POLLIN, 0};
  const bool ended = ::poll(&event, 1, 20'000) == 1;
  ::close(pidfd);
  if (!ended) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ThreadSanitizer cannot start threads in a child forked from a threaded
// process; there the child only stops.
#if defined(__SANITIZE_THREAD__)
constexpr bool kChildMayStartThreads = false;
#else
constexpr bool kChildMayStartThreads = true;
#endif

TEST_F(LoggingThreadsTest, AForkedChildStoppingLeavesTheParentsThreadAlone) {
  diag::DiagConfig config = diag::testing::InstallEmitter(root());
  config.SetLevel("DUNE9XHAL", "Worker", kLogError);
  diag::testing::SaveConfig(root(), config);
  StartDiagnostics("Kestrelon", "DUNE9XHAL");
  Worker worker;

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Without exec: the child stops what it inherited, then runs its own.
    StopDiagnostics();
    worker._LogFmtError("child stopped");  // goes nowhere
    if (kChildMayStartThreads) {
      StartDiagnostics("Kestrelon", "DUNE9XHAL");
      worker._LogFmtError("child %d", static_cast<int>(::getpid()));
      StopDiagnostics();
    }
    ::_exit(0);
  }
  ASSERT_TRUE(ChildSucceeded(child));

  // The parent's thread still follows the configuration, and its lines flow.
  config.SetLevel("DUNE9XHAL", "Worker", 7);
  const std::uint64_t reads = DiagnosticsConfigReads();
  diag::testing::SaveConfig(root(), config);
  ASSERT_TRUE(WaitForDiagnosticsConfigRead(reads, std::chrono::seconds(20)));
  EXPECT_EQ(worker._getFeatureFlag(), 7u);
  worker._LogFmtError("parent");
  StopDiagnostics();

  std::vector<std::string> messages;
  for (const auto& line : diag::testing::ReadLog(root(), "Kestrelon", "DUNE9XHAL")) messages.push_back(line.message);
  std::vector<std::string> expected;
  if (kChildMayStartThreads) expected.push_back("child " + std::to_string(child));
  expected.push_back("parent");
  EXPECT_EQ(messages, expected);
}

// A sink that says when it is freed.
class WatchedSink final : public CLogInterface {
 public:
  explicit WatchedSink(std::atomic<int>& freed) : freed_(freed) {}
  ~WatchedSink() override { ++freed_; }
  void Log(LogEntryClass, std::uint32_t, std::uint32_t, const char*, const char*, const char*) override { ++lines; }
  FeatureFlag* RegisterFeature(const std::string& name) override {
    FeatureFlag* flag = CLogInterface::RegisterFeature(name);
    flag->store(7);
    return flag;
  }
  std::atomic<int> lines{0};

 private:
  std::atomic<int>& freed_;
};

TEST(LogHolder, EmptiedSinksAreFreedOnceNothingUsesThem) {
  CLogInterfacePtr holder;
  std::atomic<int> freed{0};
  for (int cycle = 0; cycle < 100; ++cycle) {
    holder.Publish(std::make_unique<WatchedSink>(freed));
    holder.Empty();
    EXPECT_LE(holder.RetiredCount(), 1u);
  }
  EXPECT_EQ(freed.load(), 99);  // the last one waits one more turn

  // A tracer keeps its sink across a stop and a start; it goes after.
  auto first = std::make_unique<WatchedSink>(freed);
  WatchedSink* first_raw = first.get();
  holder.Publish(std::move(first));
  Worker worker;
  worker.SetLogObject2(&holder);
  {
    CFuncTraceHolder trace(CFuncTrace::Create("Worker::Long", worker.LogBlock()));
    ASSERT_TRUE(trace);
    holder.Empty();
    holder.Publish(std::make_unique<WatchedSink>(freed));
    holder.Empty();
    EXPECT_EQ(freed.load(), 100);  // only the untraced one went
  }
  EXPECT_EQ(first_raw->lines.load(), 2);  // entry and exit reached the kept sink
  holder.Publish(std::make_unique<WatchedSink>(freed));
  EXPECT_EQ(freed.load(), 102);
}

}  // namespace
}  // namespace common
