// The emitter stand-in: whole lines from many threads and two processes.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "framework/diagnostics/diag_paths.h"
#include "framework/diagnostics/emitter_abi.h"
#include "framework/diagnostics/log_line_format.h"
#include "framework/diagnostics/testing/diag_test_setup.h"
#include "platform/testing/temp_machine_root.h"
#include "platform/text/utf.h"

namespace framework::diagnostics {
namespace {

// Loads the built emitter library, calls its entry point directly and checks what lands in the log
// files. SetUp resolves `emit_`, a test passes it a company, level, ids, time, source and message,
// and `ReadLog` parses the file found by company and application. Further checks look at the raw
// bytes, at file modes and links, and at lines written by threads of two processes at once. One
// test leaves the library out and runs the field escaping and its inverse over raw bytes.
class EmitterTest : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    // RTLD_NOW binds every symbol at load, so an unresolved one fails here with dlerror's text and
    // not in the middle of a test.
    handle_ = ::dlopen(testing::BuiltEmitterFile().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    // dlsym returns an untyped pointer, so nothing checks that the library's function really has
    // the signature of `EmitFunction`.
    emit_ = reinterpret_cast<EmitFunction>(::dlsym(handle_, kEmitEntryName));
    ASSERT_NE(emit_, nullptr);
  }
  // googletest calls TearDown even after a failed assertion in SetUp, so the handle may still be
  // null here.
  void TearDown() override {
    if (handle_) ::dlclose(handle_);
  }

  // Several threads, each writing `count` long lines tagged with its number.
  void WriteFromThreads(const std::string& tag, int threads, int count) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([this, tag, t, count] {
        // Each thread fills with one letter, thread 2 with 300 times 'c', so text spliced in from
        // another thread shows up as a mixed filler.
        const std::string filler(300, static_cast<char>('a' + t));
        for (int i = 0; i < count; ++i) {
          const std::string message = tag + "/" + std::to_string(t) + "/" + std::to_string(i) + "/" + filler;
          emit_("Kestrelon", 4, static_cast<std::uint32_t>(::getpid()), static_cast<std::uint32_t>(::gettid()),
                "2026-12-13 06:48:15:042", "APP.Feature", message.c_str());
        }
      });
    }
    // Joining here means every line has been handed to the emitter on return, which lets the
    // forked child exit straight afterwards.
    for (auto& worker : workers) worker.join();
  }

  void* handle_ = nullptr;
  EmitFunction emit_ = nullptr;
};

TEST_F(EmitterTest, OneLinePerCallWithItsFields) {
  emit_("Kestrelon", 2, 11, 22, "2026-12-13 06:48:15:042", "APP.X.Data", "two\nlines\tand tab");
  // A null message is accepted and reads back as an empty one.
  emit_("Kestrelon", 4, 11, 22, "2026-12-13 06:48:15:043", "APP.X", nullptr);
  // Both sources, "APP.X.Data" and "APP.X", belong to the application "APP" and share its file.
  const auto lines = testing::ReadLog(root(), "Kestrelon", "APP");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].timestamp, "2026-12-13 06:48:15:042");
  EXPECT_EQ(lines[0].level, 2u);
  EXPECT_EQ(lines[0].process_id, 11u);
  EXPECT_EQ(lines[0].thread_id, 22u);
  EXPECT_EQ(lines[0].source, "APP.X.Data");
  EXPECT_EQ(lines[0].message, "two\nlines\tand tab");
  EXPECT_EQ(lines[1].message, "");
}

// Binary mode keeps the bytes as written; a file that can't be opened gives an empty string.
std::string ReadRaw(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(EmitterTest, WhatCallersLogReadsBackAsOneLineUnambiguously) {
  // A real line break against a logged backslash-n, an ANSI colour escape,
  // bytes that are not UTF-8, a C1 control and a Unicode line separator.
  const std::string messages[] = {
      "a\nb",
      "a\\nb",
      "back\\slash\\",
      "\x1B[31mred\x1B[0m",
      "bad \xFF\xC3 utf8 \xED\xA0\x80",
      "nul-free \x01\x7F\xC2\x9B[2J \xE2\x80\xA8 end\r",
      "K\xC3\xB6ln \xE6\x97\xA5\xE6\x9C\xAC \\x41",
      // A right-to-left override turning "exe.txt" around, direction marks,
      // isolates, zero-width spaces and joiners, a byte-order mark.
      "name \xE2\x80\xAEtxt.exe\xE2\x80\xAC ok",
      "\xE2\x80\x8F\xE2\x80\x8Eiso\xE2\x81\xA7late\xE2\x81\xA9 zero\xE2\x80\x8Bwidth\xE2\x80\x8D\xEF\xBB\xBF",
  };
  // Messages travel as C strings, so none of them may contain a zero byte.
  for (const std::string& message : messages) {
    emit_("Kestrelon", 4, 1, 2, "2026-12-13 06:48:15:042", "APP.X", message.c_str());
  }
  const std::string raw = ReadRaw(DiagLogPath(root(), "Kestrelon", "APP"));
  // One line per call, nothing a terminal would act on, and valid UTF-8.
  EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), static_cast<long>(std::size(messages)));
  EXPECT_EQ(raw.find('\x1B'), std::string::npos);
  EXPECT_EQ(raw.find('\r'), std::string::npos);
  // C2 9B is U+009B, the one-character form of ESC [, which some terminals obey just like the
  // escape sequence.
  EXPECT_EQ(raw.find("\xC2\x9B"), std::string::npos);
  for (const char* invisible : {"\xE2\x80\xAE", "\xE2\x80\xAC", "\xE2\x80\x8F", "\xE2\x80\x8E", "\xE2\x81\xA7",
                                "\xE2\x81\xA9", "\xE2\x80\x8B", "\xE2\x80\x8D", "\xEF\xBB\xBF"}) {
    EXPECT_EQ(raw.find(invisible), std::string::npos) << "written as it stands: " << invisible;
  }
  EXPECT_NE(raw.find("K\xC3\xB6ln \xE6\x97\xA5"), std::string::npos) << "visible text stays as it is";
  // The bytes FF and C3 and the encoded surrogate ED A0 80 are not valid UTF-8, so this holds only
  // if they were escaped.
  EXPECT_TRUE(platform::is_valid_utf8(raw));
  const auto lines = testing::ReadLog(root(), "Kestrelon", "APP");
  ASSERT_EQ(lines.size(), std::size(messages));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].source, "APP.X");
    // "a\nb" and "a\\nb" must come back different, which requires the escape character itself to
    // be escaped.
    EXPECT_EQ(lines[i].message, messages[i]) << i;
  }
}

TEST(LogLineFormat, EveryByteStringSurvivesTheRoundTrip) {
  std::string all;
  // All 256 values go in, zero included, which a C string passed to `emit_` could not carry.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  // The shorter texts look like escapes themselves: a literal \x41 must not turn into "A", and a
  // backslash at the end has nothing after it.
  for (const std::string& text : {all, std::string("\\x41"), std::string("\\"), std::string("x\\")}) {
    std::string field;
    AppendEscapedField(field, text);
    EXPECT_EQ(field.find_first_of("\t\n\r"), std::string::npos);
    EXPECT_EQ(UnescapeField(field), text);
  }
}

TEST_F(EmitterTest, LogFoldersIgnoreTheUmaskAndAreNeverLinks) {
  // With a umask of 0 nothing is masked off, so the modes checked below are the ones the emitter
  // itself chose. The old mask is put back right after the call.
  const mode_t previous = ::umask(0);
  emit_("Kestrelon", 4, 1, 2, "t", "APP.X", "m");
  ::umask(previous);
  const auto logs = DiagDirectory(root()) / "logs";
  EXPECT_EQ(std::filesystem::status(logs).permissions(), std::filesystem::perms(0750));
  EXPECT_EQ(std::filesystem::status(logs / "Kestrelon").permissions(), std::filesystem::perms(0750));
  EXPECT_EQ(std::filesystem::status(DiagLogPath(root(), "Kestrelon", "APP")).permissions(),
            std::filesystem::perms(0640));

  // A company folder that is a link out of the root is not followed.
  const std::filesystem::path outside = root().directory().parent_path() / ("outside-" + std::to_string(::getpid()));
  std::filesystem::create_directories(outside);
  // The link can be placed here because the first call has already created `logs`.
  std::filesystem::create_directory_symlink(outside, logs / "Linked");
  emit_("Linked", 4, 1, 2, "t", "APP.X", "m");
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  // This folder lies beside the machine root, not inside it, so the test removes it itself.
  std::filesystem::remove_all(outside);
}

TEST_F(EmitterTest, ApplicationNamesWithDotsKeepThemInTheFileName) {
  DiagConfig config;
  // Both "DUNE9X.HAL" and its prefix "DUNE9X" are configured, so a source starting with
  // "DUNE9X.HAL." fits either and must go to the longer name.
  config.SetLevel("DUNE9X.HAL", "CMRVHALScannerBase Interface.Data", 7);
  config.SetLevel("DUNE9X", "X", 7);
  // The configuration has to be saved before the calls whose file names depend on it.
  testing::SaveConfig(root(), config);
  emit_("Kestrelon", 4, 1, 2, "t", "DUNE9X.HAL.CMRVHALScannerBase Interface.Data", "dotted");
  emit_("Kestrelon", 4, 1, 2, "t", "DUNE9X.X", "plain");
  // No configured name fits this source, so the part before its first dot, "OTHER", names the
  // file.
  emit_("Kestrelon", 4, 1, 2, "t", "OTHER.Feature.Data", "unconfigured");
  auto lines = testing::ReadLog(root(), "Kestrelon", "DUNE9X.HAL");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "dotted");
  lines = testing::ReadLog(root(), "Kestrelon", "DUNE9X");
  // Exactly one line also shows that the dotted source was not written here as well.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "plain");
  EXPECT_EQ(testing::ReadLog(root(), "Kestrelon", "OTHER").size(), 1u);
}

TEST_F(EmitterTest, NamesCannotLeaveTheLogFolder) {
  emit_("../..", 4, 1, 1, "t", "../../evil.x", "m");
  // In "../.." the leading dot and the slash become underscores, giving "_._.."; the source has
  // nothing before its first dot and ends up under "_".
  const auto lines = testing::ReadLog(root(), "_._..", "_");
  ASSERT_EQ(lines.size(), 1u);
}

TEST_F(EmitterTest, LinesFromThreadsAndTwoProcessesArriveWhole) {
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  // The fork comes before this test starts any worker, since a child inherits only the calling
  // thread. Both processes then use the library loaded in SetUp.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // `_exit` ends the child without running the rest of the test, its teardown or the exit handlers
  // copied from the parent.
  if (child == 0) {
    WriteFromThreads("child", kThreads, kLines);
    ::_exit(0);
  }
  WriteFromThreads("parent", kThreads, kLines);
  int status = 0;
  // The log is read only after the child has ended, or its last lines could be missing.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const auto lines = testing::ReadLog(root(), "Kestrelon", "APP");
  // Two processes with 4 threads of 300 lines each make 2400 lines.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 * kThreads * kLines));
  std::set<std::string> seen;
  for (const auto& line : lines) {
    ASSERT_NE(line.source, "<broken>") << line.message.substr(0, 80);
    // tag/thread/index/filler of 300 copies of the thread's letter.
    const auto last = line.message.rfind('/');
    ASSERT_NE(last, std::string::npos);
    // The filler holds no slash, so the last one splits "child/2/17/ccc..." into the tag
    // "child/2/17" and the filler.
    const std::string filler = line.message.substr(last + 1);
    ASSERT_EQ(filler.size(), 300u);
    ASSERT_EQ(filler.find_first_not_of(filler[0]), std::string::npos);
    seen.insert(line.message.substr(0, last));
  }
  // 2400 lines with 2400 different tags mean that none was lost or written twice.
  EXPECT_EQ(seen.size(), lines.size());
}

}  // namespace
}  // namespace framework::diagnostics
