// The emitter stand-in: whole lines from many threads and two processes.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "framework/diagnostics/emitter_abi.h"
#include "framework/diagnostics/testing/diag_test_setup.h"
#include "platform/testing/temp_machine_root.h"

namespace framework::diagnostics {
namespace {

class EmitterTest : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    handle_ = ::dlopen(testing::BuiltEmitterFile().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    emit_ = reinterpret_cast<EmitFunction>(::dlsym(handle_, kEmitEntryName));
    ASSERT_NE(emit_, nullptr);
  }
  void TearDown() override {
    if (handle_) ::dlclose(handle_);
  }

  // Several threads, each writing `count` long lines tagged with its number.
  void WriteFromThreads(const std::string& tag, int threads, int count) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([this, tag, t, count] {
        const std::string filler(300, static_cast<char>('a' + t));
        for (int i = 0; i < count; ++i) {
          const std::string message = tag + "/" + std::to_string(t) + "/" + std::to_string(i) + "/" + filler;
          emit_("Kestrelon", 4, static_cast<std::uint32_t>(::getpid()), static_cast<std::uint32_t>(::gettid()),
                "2026-12-13 06:48:15:042", "APP.Feature", message.c_str());
        }
      });
    }
    for (auto& worker : workers) worker.join();
  }

  void* handle_ = nullptr;
  EmitFunction emit_ = nullptr;
};

TEST_F(EmitterTest, OneLinePerCallWithItsFields) {
  emit_("Kestrelon", 2, 11, 22, "2026-12-13 06:48:15:042", "APP.X.Data", "two\nlines\tand tab");
  emit_("Kestrelon", 4, 11, 22, "2026-12-13 06:48:15:043", "APP.X", nullptr);
  const auto lines = testing::ReadLog(root(), "Kestrelon", "APP");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].timestamp, "2026-12-13 06:48:15:042");
  EXPECT_EQ(lines[0].level, 2u);
  EXPECT_EQ(lines[0].process_id, 11u);
  EXPECT_EQ(lines[0].thread_id, 22u);
  EXPECT_EQ(lines[0].source, "APP.X.Data");
  EXPECT_EQ(lines[0].message, "two\\nlines\\tand tab");
  EXPECT_EQ(lines[1].message, "");
}

TEST_F(EmitterTest, NamesCannotLeaveTheLogFolder) {
  emit_("../..", 4, 1, 1, "t", "../../evil.x", "m");
  const auto lines = testing::ReadLog(root(), "_._..", "_");
  ASSERT_EQ(lines.size(), 1u);
}

TEST_F(EmitterTest, LinesFromThreadsAndTwoProcessesArriveWhole) {
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    WriteFromThreads("child", kThreads, kLines);
    ::_exit(0);
  }
  WriteFromThreads("parent", kThreads, kLines);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const auto lines = testing::ReadLog(root(), "Kestrelon", "APP");
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 * kThreads * kLines));
  std::set<std::string> seen;
  for (const auto& line : lines) {
    ASSERT_NE(line.source, "<broken>") << line.message.substr(0, 80);
    // tag/thread/index/filler of 300 copies of the thread's letter.
    const auto last = line.message.rfind('/');
    ASSERT_NE(last, std::string::npos);
    const std::string filler = line.message.substr(last + 1);
    ASSERT_EQ(filler.size(), 300u);
    ASSERT_EQ(filler.find_first_not_of(filler[0]), std::string::npos);
    seen.insert(line.message.substr(0, last));
  }
  EXPECT_EQ(seen.size(), lines.size());
}

}  // namespace
}  // namespace framework::diagnostics
