// The launcher's pieces on their own: the command line, the class id in the
// path, the task names it passes on and the length of the line it builds.
#include "invoke_task/task_command_line.h"

#include <gtest/gtest.h>

#include "invoke_task/device_task_start.h"
#include "invoke_task/imaging_device_lookup.h"

namespace invoke_task {
namespace {

// Checks the launcher's string steps by calling them directly with fixed text. The first tests
// cover the two directions of the command line: joining arguments with blanks and splitting the
// line at its first blank. The others cover the steps around that split: rewriting the class id in
// a path, refusing task names that could upset the line, and the length limit.
TEST(SplitTaskCommandLine, TaskBeforeTheFirstBlankPathAfterItWithoutQuotes) {
  const struct {
    const char* line;
    bool ok;
    const char* task;
    const char* path;
  } cases[] = {
      {"Print \\\\?\\usb#vid_e7a2&pid_04dd#A1#{x}", true, "Print", "\\\\?\\usb#vid_e7a2&pid_04dd#A1#{x}"},
      {"Print \"\\\\?\\usb#a b#{x}\"", true, "Print", "\\\\?\\usb#a b#{x}"},
      {"Pr\"int p\"a\"th", true, "Pr\"int", "path"},  // the task keeps its quotes
      {"Print  path", true, "Print", " path"},        // two blanks: the path begins with one
      {"Print \"\"", true, "Print", ""},              // only quotes: passes, matches nothing
      {"Print", false, "", ""},
      {"Print ", false, "", ""},
      {"", false, "", ""},
      {" path", true, "", "path"},
  };
  for (const auto& c : cases) {
    std::string task, path;
    // An unexpected result ends the test here, because task and path would then mean nothing.
    ASSERT_EQ(SplitTaskCommandLine(c.line, task, path), c.ok) << c.line;
    // What a refused line leaves in task and path is not checked, so callers can't rely on it.
    if (!c.ok) continue;
    EXPECT_EQ(task, c.task) << c.line;
    EXPECT_EQ(path, c.path) << c.line;
  }
}

TEST(SplitTaskCommandLine, ArgumentsAreJoinedWithOneBlankEach) {
  // The empty argument still gets its own blank, so two blanks meet. Split again, this line gives
  // "Print" and " path", as in the table above.
  EXPECT_EQ(JoinArguments(std::vector<std::string>{"Print", "", "path"}), "Print  path");
  EXPECT_EQ(JoinArguments(std::vector<std::string>{"Print"}), "Print");
  EXPECT_EQ(JoinArguments(std::vector<std::string>{}), "");
}

TEST(ReplaceInterfaceClassGuid, EveryUpperCaseUsbClassIdBecomesTheImagingOne) {
  const struct {
    std::string path;
    int replaced;
    std::string result;
  } cases[] = {
      {"\\\\?\\USB#VID_E7A2&PID_04DD#A1#{A5DCBF10-6530-11D2-901F-00C04FB951ED}", 1,
       "\\\\?\\USB#VID_E7A2&PID_04DD#A1#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}"},
      {"{A5DCBF10-6530-11D2-901F-00C04FB951ED}{A5DCBF10-6530-11D2-901F-00C04FB951ED}", 2,
       "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}"},
      {"#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", 0, "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"},
      {"", 0, ""},
  };
  for (auto c : cases) {
    // The call rewrites its argument, so it gets a copy and c.path still shows the input in a
    // failure message.
    std::string path = c.path;
    EXPECT_EQ(ReplaceInterfaceClassGuid(path), c.replaced) << c.path;
    EXPECT_EQ(path, c.result);
  }
}

TEST(IsPlainTaskName, WordsAndGuidsOnly) {
  for (const char* good : {"Print", "{0A1B2C3D-1111-2222-3333-444455556666}", "scan_to.file-1"}) {
    EXPECT_TRUE(IsPlainTaskName(good)) << good;
  }
  // A blank inside a name would move the split: "a b" would be read as task "a" with a path
  // starting at "b".
  for (const char* bad : {"", "Print\"", "a b", "a\tb", "x\" \"y", "a,b", "a;b", "a\\b", "a\nb", "Pr\xC3\xA9"}) {
    EXPECT_FALSE(IsPlainTaskName(bad)) << bad;
  }
}

TEST(FitsCommandLine, TheLineWithItsZeroFitsTwoHundredSixtyUnits) {
  const std::string folder = "C:\\Windows\\System32";
  // "C:\Windows\System32\rundll32.exe fdprint,InvokeTask " + task + " \"" + id + "\"": 53 units besides.
  const std::string fixed = folder + "\\rundll32.exe fdprint,InvokeTask  \"\"";
  // With 260 units and 55 in fixed, room is 204. Task "T" takes one, so an id of 203 just fits and
  // one of 204 doesn't.
  const std::size_t room = kCommandLineUnits - 1 - fixed.size();
  EXPECT_TRUE(FitsCommandLine(folder, "T", std::string(room - 1, 'i')));
  EXPECT_FALSE(FitsCommandLine(folder, "T", std::string(room, 'i')));
  // The task counts towards the limit as the id does.
  EXPECT_FALSE(FitsCommandLine(folder, std::string(300, 't'), "ROOT\\IMAGE\\0000"));
  EXPECT_EQ(DeviceTaskArguments(folder, "Print", "ROOT\\IMAGE\\0000"),
            (std::vector<std::string>{folder + "\\rundll32.exe", "fdprint,InvokeTask", "Print", "ROOT\\IMAGE\\0000"}));
}

}  // namespace
}  // namespace invoke_task
