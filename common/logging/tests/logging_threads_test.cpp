// Lines logged by several threads of two processes through the whole stack
// arrive whole in the application's log file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace
}  // namespace common
