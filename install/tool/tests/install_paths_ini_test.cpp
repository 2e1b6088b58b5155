// The pass over BinaryTablePaths.ini in a fresh machine: every type through
// the recording stand-ins, use counts of two models, per-device HAL copies,
// long sections, failed copies, names from the file and folder access.
#include "install/tool/install_paths_ini.h"

#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "install/tool/tests/installer_fixture.h"
#include "install/tool/use_counts.h"
#include "platform/files/path_mapping.h"
#include "platform/process/pidfd.h"
#include "platform/process/unique_fd.h"
#include "platform/security/file_security.h"
#include "platform/service/service_control.h"

namespace installer {
namespace {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

constexpr const char* kModelFolder = "C:\\Program Files\\Kestrelon\\DUNE9X";

class ListedFiles : public testing::InstallerTest {
 protected:
  // Puts the lines under [Win64], behind a [Win32] entry that has no source file. A pass that read
  // the wrong section would therefore report wrong.dll among its failures.
  void WriteIni(const std::string& lines) {
    WriteText(std::string(testing::kToolFolder) + "\\BinaryTablePaths.ini", "[Win32]\r\nwrong.dll=37\\wrong.dll\r\n[Win64]\r\n" + lines);
  }
  PassResult Run(bool install, const std::string& model = "DUNE9X") {
    return RunInstallPathsINI(install, true, model, testing::kToolFolder, "BinaryTablePaths.ini");
  }
  std::string Source(const std::string& name) const { return std::string(testing::kToolFolder) + "\\" + name; }
};

TEST_F(ListedFiles, EveryTypeRegistersAndUnregistersThroughItsProgram) {
  InstallShim("C:\\Program.exe");  // what an unquoted "C:\Program Files\..." would run
  for (const char* program : {"DUNE9XMonitor.exe", "RegOnly.exe", "Server.exe"}) InstallShim(Source(program));
  for (const char* file : {"plain.dat", "com.dll", "com32.dll", "odd.dll", "lower.dll"}) {
    WriteVersionedFile(Source(file), "1, 0, 0, 1");
  }
  WriteIni(
      "plain.dat=38\\Kestrelon\\DUNE9X\\plain.dat\r\n"
      "odd.dll=38\\Kestrelon\\DUNE9X\\odd.dll,COMDLL,extra\r\n"  // other type texts: copied only
      "lower.dll=38\\Kestrelon\\DUNE9X\\lower.dll,comdll\r\n"
      "DUNE9XMonitor.exe=38\\Kestrelon\\DUNE9X\\DUNE9XMonitor.exe,Service\r\n"
      "RegOnly.exe=38\\Kestrelon\\DUNE9X\\RegOnly.exe,ServiceRegOnly\r\n"
      "Server.exe=38\\Kestrelon\\DUNE9X\\Server.exe,Server\r\n"
      "com.dll=38\\Kestrelon\\DUNE9X\\com.dll,COMDLL\r\n"
      "com32.dll=42\\Kestrelon\\DUNE9X\\com32.dll,32COMDLL\r\n");
  // The install creates these two services itself, without InstallShimService, so they are named
  // here for TearDown to stop if the test ends early.
  services_ = {"DUNE9XMonitor", "RegOnly"};

  EXPECT_TRUE(Run(true).failed.empty());
  const std::string cwd = std::string("cwd=") + kModelFolder;
  for (const char* file : {"plain.dat", "odd.dll", "lower.dll", "DUNE9XMonitor.exe", "RegOnly.exe", "Server.exe", "com.dll"}) {
    EXPECT_TRUE(Exists(std::string(kModelFolder) + "\\" + file)) << file;
  }
  EXPECT_FALSE(Exists("C:\\Windows\\System32\\wrong.dll"));  // the other section
  // The first row is the registration run and the second comes from the started service, so the
  // order of rows shows that registering precedes starting.
  EXPECT_EQ(Records("DUNE9XMonitor.exe"), (Rows{{"-Service", cwd}, {"service-start"}}));
  EXPECT_TRUE(IsRunning("DUNE9XMonitor"));
  EXPECT_EQ(Records("RegOnly.exe"), (Rows{{"-Service", cwd}}));
  EXPECT_TRUE(IsInstalled("RegOnly"));
  EXPECT_FALSE(IsRunning("RegOnly"));
  EXPECT_EQ(Records("Server.exe"), (Rows{{"-RegServer", cwd}}));
  EXPECT_EQ(Records("RegSvr32.exe"),
            (Rows{{"/s", std::string(kModelFolder) + "\\com.dll", "cwd=C:\\Windows\\System32"},
                  {"/s", "C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\com32.dll", "cwd=C:\\Windows\\SysWOW64"}}));
  EXPECT_TRUE(Records("Program.exe").empty());

  Run(false);
  // The service has to stop before the program is asked to unregister it. RegOnly.exe was never
  // started, so its rows below have no stop between them.
  EXPECT_EQ(Records("DUNE9XMonitor.exe"),
            (Rows{{"-Service", cwd}, {"service-start"}, {"service-stop"}, {"-UnregServer", cwd}}));
  EXPECT_EQ(Records("RegOnly.exe"), (Rows{{"-Service", cwd}, {"-UnregServer", cwd}}));
  EXPECT_EQ(Records("Server.exe"), (Rows{{"-RegServer", cwd}, {"-UnregServer", cwd}}));
  // Two registrations and two removals make four rows, so index 2 is the first removal.
  EXPECT_EQ(Records("RegSvr32.exe").size(), 4u);
  EXPECT_EQ(Records("RegSvr32.exe")[2], (Row{"/s", "/u", std::string(kModelFolder) + "\\com.dll", "cwd=C:\\Windows\\System32"}));
  EXPECT_FALSE(IsInstalled("DUNE9XMonitor"));
  EXPECT_FALSE(IsInstalled("RegOnly"));
  EXPECT_FALSE(Exists("C:\\Program Files\\Kestrelon"));  // emptied folders go, deepest first
  EXPECT_FALSE(Exists("C:\\Program Files (x86)\\Kestrelon"));
  EXPECT_TRUE(Records("Program.exe").empty());
}

TEST_F(ListedFiles, SharedFileCountedForTwoModels) {
  WriteVersionedFile(Source("shared.dll"), "1, 0, 0, 1");
  WriteIni("shared.dll=43\\Kestrelon\\Common\\shared.dll,COMDLL\r\n");
  const std::string dest = "C:\\Program Files\\Common Files\\Kestrelon\\Common\\shared.dll";
  const UseCountKey key = UseCountKeyOfType(2);
  Run(true, "DUNE9X");
  Run(true, "DUNE9X");  // a repair counts the model once
  Run(true, "DUNE7");
  EXPECT_EQ(ReadUseCount(key, "shared.dll"), 2);
  EXPECT_EQ(Records("RegSvr32.exe").size(), 3u);  // registered by every install

  Run(false, "DUNE9X");
  EXPECT_TRUE(Exists(dest));
  EXPECT_EQ(ReadUseCount(key, "shared.dll"), 1);
  EXPECT_EQ(Records("RegSvr32.exe").size(), 3u);  // still used: not unregistered
  Run(false, "DUNE9X");  // released twice (a rollback after the uninstall): nothing more
  // Use is tracked for each model and not as a bare number. DUNE9X has already given up its share,
  // so the count stays at DUNE7's 1; a plain decrement would reach 0 and take away a file still in
  // use.
  EXPECT_EQ(ReadUseCount(key, "shared.dll"), 1);
  Run(false, "DUNE7");
  EXPECT_FALSE(Exists(dest));
  EXPECT_EQ(ReadUseCount(key, "shared.dll"), 0);
  // A removal row reads /s, /u, path, so index 1 tells it from a registration, which has the path
  // there.
  EXPECT_EQ(Records("RegSvr32.exe").back()[1], "/u");
}

TEST_F(ListedFiles, NewerDestinationKeptYetCountedAndRegistered) {
  WriteVersionedFile(Source("shared.dll"), "1, 0, 0, 1", "old");
  WriteVersionedFile("C:\\Program Files\\Common Files\\Kestrelon\\shared.dll", "2, 0, 0, 0", "newer");
  WriteIni("shared.dll=43\\Kestrelon\\shared.dll,COMDLL\r\n");
  Run(true);
  // Version 2, 0, 0, 0 beats the source's 1, 0, 0, 1, so the copy is skipped. That is not a
  // failure: the model still relies on the file, so the count and the registration follow as
  // usual.
  EXPECT_NE(ReadText("C:\\Program Files\\Common Files\\Kestrelon\\shared.dll").find("newer"), std::string::npos);
  EXPECT_EQ(ReadUseCount(UseCountKeyOfType(2), "shared.dll"), 1);
  EXPECT_EQ(Records("RegSvr32.exe").size(), 1u);
}

TEST_F(ListedFiles, FailedCopyIsNeitherCountedNorRegistered) {
  WriteIni("missing.dll=43\\Kestrelon\\missing.dll,COMDLL\r\n");
  const PassResult pass = Run(true);
  EXPECT_TRUE(pass.added.empty());
  ASSERT_EQ(pass.failed.size(), 1u);
  EXPECT_EQ(pass.failed[0].dest_name, "missing.dll");
  // A name that was never counted reads -1, whereas one released by its last model reads 0, as in
  // the shared-file test. The value thus shows that no entry was made at all.
  EXPECT_EQ(ReadUseCount(UseCountKeyOfType(2), "missing.dll"), -1);
  EXPECT_TRUE(Records("RegSvr32.exe").empty());
}

TEST_F(ListedFiles, PerDeviceHalCopiesStoppedReplacedAndStartedAgain) {
  // The two extensions differ in letter case, so the search for per-device copies must ignore case
  // to find both.
  const std::string hal1 = std::string(kModelFolder) + "\\DUNE9XHK_1.EXE";
  const std::string hal2 = std::string(kModelFolder) + "\\DUNE9XHK_2.exe";
  InstallShimService(hal1, true);
  InstallShimService(hal2, true);
  // The new HAL: the stand-in with a mark at its end, so its copies show.
  InstallShim(Source("DUNE9XHK.exe"));
  {
    // Appending leaves the program at the front of the file intact. It must still run, because the
    // pass starts the services again from the replaced copies.
    std::ofstream(platform::map_windows_path(Source("DUNE9XHK.exe")).value(), std::ios::app) << "NEW-HAL";
  }
  WriteIni("DUNE9XHK.exe=38\\Kestrelon\\DUNE9X\\DUNE9XHK.exe,HALService\r\n");

  Run(true);
  const Rows stops = Records("net.exe");
  ASSERT_EQ(stops.size(), 2u);
  EXPECT_EQ(stops[0], (Row{"stop", "DUNE9XHK_1", "cwd=C:\\Windows\\System32"}));
  EXPECT_EQ(stops[1], (Row{"stop", "DUNE9XHK_2", "cwd=C:\\Windows\\System32"}));
  for (const std::string& copy : {hal1, hal2}) {
    const std::string text = ReadText(copy);
    EXPECT_EQ(text.substr(text.size() - 7), "NEW-HAL") << copy;
  }
  // The first start comes from InstallShimService above, the stop and the second start from the
  // pass.
  EXPECT_EQ(Records("DUNE9XHK_1.EXE"), (Rows{{"service-start"}, {"service-stop"}, {"service-start"}}));
  EXPECT_TRUE(IsRunning("DUNE9XHK_1"));
  EXPECT_TRUE(IsRunning("DUNE9XHK_2"));
}

TEST_F(ListedFiles, FrozenHalServiceDoesNotHangTheInstall) {
  const std::string hal1 = std::string(kModelFolder) + "\\DUNE9XHK_1.exe";
  InstallShimService(hal1, true);
  platform::ServiceStatus status;
  ASSERT_EQ(platform::query_service_status("DUNE9XHK_1", status), platform::kErrorSuccess);
  ASSERT_NE(status.process_id, 0u);
  // Signalled through a pidfd: the install may end the process, and its pid
  // may then belong to another test's process.
  const platform::UniqueFd hal(platform::open_pidfd(static_cast<pid_t>(status.process_id)));
  ASSERT_TRUE(hal.valid());
  ASSERT_EQ(platform::send_signal_to_pidfd(hal.get(), SIGSTOP), 0);  // it will answer no control
  // The stop's control and wait both end early, so the test stays short.
  ::setenv("SYSTEM_SHIM_NET_WAIT_MS", "1500", 1);
  ::setenv("DUNE9X_SERVICE_CONTROL_TIMEOUT_MS", "1500", 1);
  WriteVersionedFile(Source("DUNE9XHK.exe"), "", "NEW-HAL");
  WriteIni("DUNE9XHK.exe=38\\Kestrelon\\DUNE9X\\DUNE9XHK.exe,HALService\r\n");
  Run(true);
  EXPECT_NE(ReadText(hal1).find("NEW-HAL"), std::string::npos);  // replaced whole, beside the frozen process
  EXPECT_EQ(Records("net.exe").size(), 1u);
  // SIGKILL also ends a process held by SIGSTOP. Without it TearDown would send its stop request
  // to a service that cannot answer.
  platform::send_signal_to_pidfd(hal.get(), SIGKILL);
}

TEST_F(ListedFiles, StoppedHalCopyIsReplacedButNotStarted) {
  const std::string hal1 = std::string(kModelFolder) + "\\DUNE9XHK_1.exe";
  InstallShimService(hal1, false);
  WriteVersionedFile(Source("DUNE9XHK.exe"), "", "NEW-HAL");
  WriteIni("DUNE9XHK.exe=38\\Kestrelon\\DUNE9X\\DUNE9XHK.exe,HALService\r\n");
  Run(true);
  EXPECT_NE(ReadText(hal1).find("NEW-HAL"), std::string::npos);
  // What the service was doing before the pass decides: this one was created but not started, so
  // its file is refreshed and it stays stopped.
  EXPECT_FALSE(IsRunning("DUNE9XHK_1"));
}

TEST_F(ListedFiles, TwainCopiesRefreshedByTheirPatterns) {
  const std::string twain = "C:\\Windows\\twain_64\\Kestrelon\\";
  // The first three names have the model, an underscore with a number, and the extension of a
  // listed file in either case, so they are refreshed. The rest each miss in one way: another
  // model, a trailing .bak, another base name.
  for (const char* copy : {"DUNE9X_1.ds", "DUNE9X_2.DS", "DUNE9X_1.dll", "DUNE7_1.ds", "DUNE9X.ds.bak", "OTHER_1.dll"}) {
    WriteText(twain + copy, "old copy");
  }
  WriteText(Source("DUNE9X.ds"), "new source");
  WriteText(Source("DUNE9X.dll"), "new library");
  WriteIni("DUNE9X.ds=36\\twain_64\\Kestrelon\\DUNE9X.ds,TWAINDS\r\nDUNE9X.dll=36\\twain_64\\Kestrelon\\DUNE9X.dll,TWAINDLL\r\n");
  Run(true);
  EXPECT_EQ(ReadText(twain + "DUNE9X_1.ds"), "new source");
  EXPECT_EQ(ReadText(twain + "DUNE9X_2.DS"), "new source");
  EXPECT_EQ(ReadText(twain + "DUNE9X_1.dll"), "new library");
  for (const char* untouched : {"DUNE7_1.ds", "DUNE9X.ds.bak", "OTHER_1.dll"}) {
    EXPECT_EQ(ReadText(twain + untouched), "old copy") << untouched;
  }
  Run(false);  // the installed files go; per-device copies are left alone
  EXPECT_FALSE(Exists(twain + "DUNE9X.ds"));
  EXPECT_TRUE(Exists(twain + "DUNE9X_1.ds"));
  // These copies are not services, so refreshing them must not lead to any stop request.
  EXPECT_TRUE(Records("net.exe").empty());
}

TEST_F(ListedFiles, SectionLongerThanAnyBufferIsProcessedWhole) {
  std::string lines;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "file_with_a_rather_long_name_" + std::to_string(i) + ".dat";
    WriteText(Source(name), "x");
    lines += name + "=38\\Kestrelon\\DUNE9X\\Data\\" + name + "\r\n";
  }
  // Guards the test's own premise. Lines with a one-digit number take 96 characters and those with
  // two digits 98, so the section has 10 * 96 + 50 * 98 = 5860.
  ASSERT_GT(lines.size(), 4096u);
  WriteIni(lines);
  Run(true);
  EXPECT_TRUE(Exists(std::string(kModelFolder) + "\\Data\\file_with_a_rather_long_name_0.dat"));
  EXPECT_TRUE(Exists(std::string(kModelFolder) + "\\Data\\file_with_a_rather_long_name_59.dat"));
  Run(false);
  // The folder goes only once it is empty, so this covers the removal of all the copied files, not
  // just the two checked above.
  EXPECT_FALSE(Exists("C:\\Program Files\\Kestrelon"));
}

TEST_F(ListedFiles, NamesFromTheFileStayInsideTheirFolders) {
  WriteText("C:\\Windows\\win.ini", "precious");
  WriteText("C:\\secret.txt", "precious");
  WriteText(Source("a.dat"), "x");
  // Resolved as plain paths, the first line would overwrite C:\Windows\win.ini, the second would
  // copy C:\secret.txt from outside the tool folder, and the third would place and register
  // C:\Windows\a.dat. Extra ".." steps at the drive root stay at the root.
  WriteIni(
      "a.dat=38\\..\\..\\Windows\\win.ini\r\n"
      "..\\..\\..\\secret.txt=38\\Kestrelon\\stolen.txt\r\n"
      "a.dat=38\\Kestrelon\\..\\..\\Windows\\a.dat,COMDLL\r\n");
  Run(true);
  // The uninstall matters as much as the install: following the first line here would delete
  // win.ini, and ReadText would then return an empty string.
  Run(false);
  EXPECT_EQ(ReadText("C:\\Windows\\win.ini"), "precious");
  EXPECT_FALSE(Exists("C:\\Program Files\\Kestrelon\\stolen.txt"));
  EXPECT_FALSE(Exists("C:\\Windows\\a.dat"));
  EXPECT_TRUE(Records("RegSvr32.exe").empty());
}

TEST_F(ListedFiles, NewFoldersGrantNothingBeyondTheirParent) {
  WriteText(Source("a.dat"), "x");
  // Makes the Kestrelon folder exist beforehand while DUNE9X is left for the pass to create, so
  // the loop below checks one folder of each kind.
  WriteText("C:\\Program Files\\Kestrelon\\keep.txt", "existing folder");
  WriteIni("a.dat=38\\Kestrelon\\DUNE9X\\a.dat\r\n");
  Run(true);
  for (const char* folder : {"C:\\Program Files\\Kestrelon", kModelFolder}) {
    platform::FileSecurity security;
    ASSERT_EQ(platform::get_file_security(folder, security), platform::kErrorSuccess);
    EXPECT_FALSE(security.dacl) << folder;  // inherited: no list of its own
  }
}

TEST_F(ListedFiles, UndoTakesBackOnlyWhatThisInstallAdded) {
  WriteVersionedFile(Source("shared.dll"), "1, 0, 0, 1");
  WriteText(Source("own.dat"), "x");
  WriteText(Source("kept.dat"), "x");
  WriteText("C:\\Program Files\\Kestrelon\\kept.dat", "there before");
  WriteIni("shared.dll=43\\Kestrelon\\shared.dll,COMDLL\r\n");
  // Leaves the shared file in place with a count of 1. The DUNE9X pass raises it to 2, which puts
  // the line in `added` although the file is not new, and the undo brings it back to 1.
  Run(true, "DUNE7");  // another model uses the shared file
  WriteIni(
      "shared.dll=43\\Kestrelon\\shared.dll,COMDLL\r\n"
      "own.dat=38\\Kestrelon\\DUNE9X\\own.dat\r\n"
      "kept.dat=38\\Kestrelon\\kept.dat\r\n");
  const std::vector<BinaryTablePathsLine> added = Run(true, "DUNE9X").added;
  ASSERT_EQ(added.size(), 2u);  // the count and its own new file; the file that was there is kept
  UndoInstalledEntries(added, "DUNE9X");
  EXPECT_EQ(ReadUseCount(UseCountKeyOfType(2), "shared.dll"), 1);
  EXPECT_TRUE(Exists("C:\\Program Files\\Common Files\\Kestrelon\\shared.dll"));
  EXPECT_FALSE(Exists(std::string(kModelFolder) + "\\own.dat"));
  // Deleting by the list alone would have removed this file; it survives because the pass left it
  // out of `added`.
  EXPECT_TRUE(Exists("C:\\Program Files\\Kestrelon\\kept.dat"));
}

// The data source goes where the device's TWAIN_DS_PATH names it, inside the
// system's TWAIN folder; taking it back, by the uninstall or by the undo of a
// failed install, empties the model's folders but leaves the system's.
TEST_F(ListedFiles, ADataSourceTakenBackLeavesTheSystemsTwainFolder) {
  for (const bool undo : {false, true}) {
    SCOPED_TRACE(undo ? "undo" : "uninstall");
    // Nothing else is put in this folder, so it is empty once Kestrelon is removed. Cleanup that
    // went by emptiness alone would delete it as well. The list spells it twain_32, so the match
    // must also ignore case.
    std::filesystem::create_directories(platform::map_windows_path("C:\\Windows\\Twain_32").value());
    WriteText(Source("DUNE9X.ds"), "source");
    WriteText(Source("plain.dat"), "x");
    WriteIni("DUNE9X.ds=36\\twain_32\\Kestrelon\\DUNE9X.ds,TWAINDS\r\nplain.dat=38\\Kestrelon\\DUNE9X\\plain.dat\r\n");
    const PassResult installed = Run(true);
    // Both rounds share one machine root. A file left over from the uninstall round would count as
    // already there in the undo round, and `added` would come up short.
    ASSERT_EQ(installed.added.size(), 2u);
    EXPECT_EQ(ReadText("C:\\Windows\\twain_32\\Kestrelon\\DUNE9X.ds"), "source");
    if (undo) {
      UndoInstalledEntries(installed.added, "DUNE9X");
    } else {
      Run(false);
    }
    EXPECT_FALSE(Exists("C:\\Windows\\Twain_32\\Kestrelon"));
    EXPECT_TRUE(Exists("C:\\Windows\\Twain_32"));
    EXPECT_FALSE(Exists("C:\\Program Files\\Kestrelon"));
  }
}

}  // namespace
}  // namespace installer
