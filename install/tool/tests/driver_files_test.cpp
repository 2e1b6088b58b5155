// MRVUtils.dll counts and copy rules, help folders, model folders, the
// driver store, restart marks, and model codes refused before any path.
#include "install/tool/driver_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "install/tool/file_ops.h"
#include "install/tool/restart_marks.h"
#include "install/tool/tests/installer_fixture.h"
#include "install/tool/use_counts.h"
#include "platform/files/file_handle.h"
#include "platform/files/path_mapping.h"
#include "platform/files/pending_file_operations.h"
#include "platform/machine/machine_db.h"
#include "platform/process/system_info.h"
#include "platform/testing/install_file.h"

namespace installer {
namespace {

namespace fs = std::filesystem;

// Tests the steps that put a model's shared library and help files in place and that take its
// files away again. Each test writes files by Windows path, calls a step and looks at the files,
// the use count, the log or the list of pending deletes. SetWindows changes the recorded Windows
// version, which the steps consult, so it goes before them. Pending deletes take effect only when
// a test applies them, in place of a restart.
constexpr const char* kShared = "C:\\Program Files\\Common Files\\Kestrelon\\MRVUtils.dll";

// The paths the machine will delete at its next restart.
std::vector<std::string> PendingDeletes() {
  std::vector<std::string> paths;
  for (const platform::PendingFileOperation& operation : platform::pending_file_operations()) {
    // A pending operation with no target is a delete and one with a target is a move, so moves are
    // left out. The order of the list is kept, and some tests depend on it.
    if (operation.target.empty()) paths.push_back(operation.source);
  }
  return paths;
}

class DriverFiles : public testing::InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    // This is the file InstallSharedUtilsDll copies from. It is there at the start of each test,
    // and a test that needs the source to be missing has to remove it.
    platform::testing::install_file(root(), MRVUTILS_LIBRARY, std::string(testing::kToolFolder) + "\\MRVUtils.dll");
  }
  // A count that was never written reads as -1, while one that was taken back to nothing reads as
  // 0.
  long long SharedCount() const { return ReadUseCount({kCommonFiles64Key, 0}, "MRVUtils.dll"); }
  void SetWindows(std::uint32_t major, std::uint32_t minor, bool is64) const {
    platform::MachineDb db(root());
    platform::set_os_version(db, platform::OsVersion{major, minor, 1, "", is64});
  }
};

TEST_F(DriverFiles, SharedUtilsCountedForTwoModels) {
  // The count follows models, not calls: DUNE9X makes it 1, the repeat leaves it at 1 and DUNE7
  // makes it 2. The releases take it to 1 and then 0, and only the last one deletes the file.
  EXPECT_EQ(InstallSharedUtilsDll("DUNE9X", testing::kToolFolder), SharedUtilsUse::Counted);
  // a repair counts once
  EXPECT_EQ(InstallSharedUtilsDll("DUNE9X", testing::kToolFolder), SharedUtilsUse::AlreadyCounted);
  EXPECT_EQ(InstallSharedUtilsDll("DUNE7", testing::kToolFolder), SharedUtilsUse::Counted);
  EXPECT_EQ(SharedCount(), 2);
  ReleaseSharedUtilsDll("DUNE9X");
  EXPECT_TRUE(Exists(kShared));
  EXPECT_EQ(SharedCount(), 1);
  ReleaseSharedUtilsDll("DUNE7");
  EXPECT_FALSE(Exists(kShared));
  EXPECT_EQ(SharedCount(), 0);
}

TEST_F(DriverFiles, SharedUtilsCopyRules) {
  WriteVersionedFile(kShared, "1, 0, 0, 1", "SAME-VERSION");  // the stand-in's own version text
  InstallSharedUtilsDll("DUNE9X", testing::kToolFolder);
  // A file of the same version is not overwritten, so its marker text survives. In the next part a
  // file without a version is replaced, and the marker is gone.
  EXPECT_NE(ReadText(kShared).find("SAME-VERSION"), std::string::npos);
  ReleaseSharedUtilsDll("DUNE9X");

  WriteVersionedFile(kShared, "", "NO-VERSION");
  InstallSharedUtilsDll("DUNE9X", testing::kToolFolder);
  EXPECT_EQ(ReadText(kShared).find("NO-VERSION"), std::string::npos);
  // Each part gives back the model's use, so the next one starts uncounted. Without this release
  // the final count would be 1 and not 0.
  ReleaseSharedUtilsDll("DUNE9X");

  // Nothing to copy: nothing counted.
  fs::remove(root().drive_c() / "Temp" / "Install" / "MRVUtils.dll");
  EXPECT_EQ(InstallSharedUtilsDll("DUNE9X", testing::kToolFolder), SharedUtilsUse::NotCopied);
  EXPECT_EQ(SharedCount(), 0);
}

// A program written out of the installer's database carries no execute bit;
// its copy must still run, and a library's copy stays plain data.
TEST_F(DriverFiles, CopiesOfProgramsRunAndOfOtherFilesDoNot) {
  struct Case {
    const char* source;
    const char* dest;
    bool runnable;
  };
  // The last extension decides, in upper or lower case: Tool.EXE gets the execute bit, while
  // Lib.exe.txt does not, although .exe is part of its name.
  const Case cases[] = {
      {"Tool.exe", "C:\\Program Files\\Kestrelon\\X\\Tool.exe", true},
      {"Tool.EXE", "C:\\Program Files\\Kestrelon\\X\\Tool.EXE", true},
      {"Lib.dll", "C:\\Program Files\\Kestrelon\\X\\Lib.dll", false},
      {"Lib.exe.txt", "C:\\Program Files\\Kestrelon\\X\\Lib.exe.txt", false},
  };
  for (const Case& c : cases) {
    const std::string source = std::string(testing::kToolFolder) + "\\" + c.source;
    WriteText(source, "data");
    fs::create_directories(platform::map_windows_path("C:\\Program Files\\Kestrelon\\X").value());
    ASSERT_EQ(CopyFileOver(source, c.dest), platform::kErrorSuccess) << c.dest;
    struct stat info {};
    ASSERT_EQ(::stat(platform::map_windows_path(c.dest).value().c_str(), &info), 0);
    EXPECT_EQ((info.st_mode & S_IXUSR) != 0, c.runnable) << c.dest;
  }
}

TEST_F(DriverFiles, HelpFoldersForTheArchivesPresent) {
  WriteText(std::string(testing::kToolFolder) + "\\HELP_ENU.CAB", "english help");
  WriteText(std::string(testing::kToolFolder) + "\\help_deu.cab", "german help");
  WriteText("C:\\Windows\\Twain_32\\OtherVendor\\source.ds", "other");
  InstallHelpFolders("DUNE9X", testing::kToolFolder);
  for (const char* twain : {"Twain_32", "Twain_64"}) {
    // The folder is not always named after the archive: HELP_ENU.CAB goes to ENG, while
    // help_deu.cab goes to DEU. The file keeps its base name, case included, and only the
    // extension becomes chm.
    const std::string model = std::string("C:\\Windows\\") + twain + "\\DUNE9X\\";
    EXPECT_EQ(ReadText(model + "ENG\\HELP_ENU.chm"), "english help") << twain;
    EXPECT_EQ(ReadText(model + "DEU\\help_deu.chm"), "german help") << twain;
    // A language without an archive gets no folder. ENU is on the list because English belongs in
    // ENG, and no second folder may appear under the archive's code.
    for (const char* none : {"ENU", "FRA", "ITA", "POR", "RUS", "SPA"}) EXPECT_FALSE(Exists(model + none)) << none;
  }
  RemoveHelpFolders("DUNE9X");
  EXPECT_FALSE(Exists("C:\\Windows\\Twain_32\\DUNE9X"));
  EXPECT_FALSE(Exists("C:\\Windows\\Twain_64\\DUNE9X"));
  // Only the model's own folder is removed. Twain_64 stays although this test put nothing else in
  // it.
  EXPECT_TRUE(Exists("C:\\Windows\\Twain_64"));
  EXPECT_TRUE(Exists("C:\\Windows\\Twain_32\\OtherVendor\\source.ds"));
}

TEST_F(DriverFiles, HelpFoldersOnlyTwain32On32BitWindows) {
  // The false marks a 32-bit Windows, and that alone keeps Twain_64 from being made.
  SetWindows(6, 1, false);
  WriteText(std::string(testing::kToolFolder) + "\\HELP_FRA.CAB", "aide");
  InstallHelpFolders("DUNE9X", testing::kToolFolder);
  EXPECT_TRUE(Exists("C:\\Windows\\Twain_32\\DUNE9X\\FRA\\HELP_FRA.chm"));
  EXPECT_FALSE(Exists("C:\\Windows\\Twain_64"));
}

TEST_F(DriverFiles, ModelFoldersRemovedOtherModelsKept) {
  WriteText("C:\\Program Files\\Common Files\\Kestrelon\\Common\\DUNE9X\\a.dat", "a");
  WriteText("C:\\Program Files\\Kestrelon\\DUNE9X\\Sub\\b.dat", "b");
  WriteText("C:\\Program Files\\Kestrelon\\DUNE7\\c.dat", "c");
  EXPECT_EQ(DeleteModelFiles("DUNE9X"), 0);
  EXPECT_FALSE(Exists("C:\\Program Files\\Common Files\\Kestrelon"));  // emptied, so removed
  EXPECT_FALSE(Exists("C:\\Program Files\\Kestrelon\\DUNE9X"));
  // Another model's files keep the parent folder alive here, while the folder under Common Files
  // held nothing else and went with the model.
  EXPECT_TRUE(Exists("C:\\Program Files\\Kestrelon\\DUNE7\\c.dat"));
  EXPECT_EQ(fs::directory_entry(root().drive_c() / "Program Files" / "Kestrelon").exists(), true);
  // The default-made iterator marks the end, so this counts the entries. Exactly 1 means that only
  // DUNE7 is left and that no renamed remains of DUNE9X lie beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(root().drive_c() / "Program Files" / "Kestrelon"), {}), 1);
  EXPECT_NE(Log("DifXActions.log").find("DumpDirContent: 'C:\\Program Files\\Kestrelon\\DUNE7' 00000010"),
            std::string::npos);
  EXPECT_TRUE(platform::pending_file_operations().empty());
}

TEST_F(DriverFiles, WindowsXpDeletesModuleFilesAtOnceWhenItCan) {
  // Version 5.1 is Windows XP. Neither file is open, so both go at once and the result is 0.
  SetWindows(5, 1, false);
  WriteText("C:\\Program Files\\Kestrelon\\DUNE9X\\DUNE9XQK.dll", "q");
  WriteText("C:\\Program Files\\Kestrelon\\DUNE9X\\DUNE9XIP.dll", "i");
  EXPECT_EQ(DeleteModelFiles("DUNE9X"), 0);
  EXPECT_FALSE(Exists("C:\\Program Files\\Kestrelon\\DUNE9X\\DUNE9XQK.dll"));
  EXPECT_FALSE(Exists("C:\\Program Files\\Kestrelon\\DUNE9X\\DUNE9XIP.dll"));
}

// Holds a file open as a running program would, so it cannot be deleted.
platform::FileHandle HoldOpen(const std::string& path) {
  platform::FileHandle file;
  // The 0 shares the file with nobody. The hold lasts as long as the returned handle, so the
  // caller must keep it in a variable until the checks are done.
  EXPECT_EQ(platform::FileHandle::open(path, platform::kGenericRead, 0, platform::CreationDisposition::OpenExisting, file),
            platform::kErrorSuccess);
  return file;
}

TEST_F(DriverFiles, WindowsXpModuleInUseIsMovedAsideAndNeedsARestart) {
  SetWindows(5, 1, false);
  const std::string folder = "C:\\Program Files\\Kestrelon\\DUNE9X";
  WriteText(folder + "\\DUNE9XQK.dll", "q");
  WriteText(folder + "\\DUNE9XIP.dll", "i");
  const platform::FileHandle held = HoldOpen(folder + "\\DUNE9XQK.dll");
  // The result is 1 because a module file was in use. The test with the GUID folder gets 0
  // although it leaves pending deletes too, so 0 does not mean that nothing waits for a restart.
  EXPECT_EQ(DeleteModelFiles("DUNE9X"), 1);
  EXPECT_FALSE(Exists(folder + "\\DUNE9XIP.dll"));  // not in use: deleted at once
  // Held open it can't be moved aside either: scheduled under its own name.
  EXPECT_EQ(PendingDeletes(), std::vector<std::string>{folder + "\\DUNE9XQK.dll"});
  // The log shows that the move was tried before the delete was scheduled. The search text stops
  // after the folder, so the test does not depend on the new name.
  EXPECT_NE(Log("DifXActions.log").find("MoveFile the file from '" + folder + "\\DUNE9XQK.dll' to '" + folder + "\\"),
            std::string::npos);
}

TEST_F(DriverFiles, ModelFolderThatCannotGoWholeWaitsForTheRestartUnderAGuidName) {
  WriteText("C:\\Program Files\\Kestrelon\\DUNE9X\\busy.dll", "in use");
  WriteText("C:\\Program Files\\Kestrelon\\DUNE9X\\free.dll", "free");
  platform::FileHandle held = HoldOpen("C:\\Program Files\\Kestrelon\\DUNE9X\\busy.dll");
  EXPECT_EQ(DeleteModelFiles("DUNE9X"), 0);
  EXPECT_FALSE(Exists("C:\\Program Files\\Kestrelon\\DUNE9X"));  // the name is free for a new install
  const std::vector<std::string> pending = PendingDeletes();
  // The order matters: a folder can be removed only once it is empty, so the file inside has to
  // come first.
  ASSERT_EQ(pending.size(), 2u);  // the busy file, then its GUID folder
  // The file is listed under the folder's new name. An entry with the old path would miss it at
  // the restart, or hit a new install's file.
  EXPECT_EQ(pending[0], pending[1] + "\\busy.dll");
  EXPECT_TRUE(Exists(pending[1]));
  // Files that are free are deleted straight away, so only the busy one waits in the renamed
  // folder.
  EXPECT_FALSE(Exists(pending[1] + "\\free.dll"));
  // The handle must be closed first, since the pending delete could not remove a file that is
  // still held open.
  held.close();
  platform::apply_pending_file_operations();
  EXPECT_FALSE(Exists(pending[1]));
}

TEST_F(DriverFiles, FolderMarkedForRestartListsFilesThenFolder) {
  WriteText("C:\\Program Files\\Kestrelon\\GUIDNAME\\a.dll", "a");
  WriteText("C:\\Program Files\\Kestrelon\\GUIDNAME\\Sub\\b.dll", "b");
  MarkFolderToBeDeletedAfterReboot("C:\\Program Files\\Kestrelon\\GUIDNAME");
  // The files directly in the folder come first and the folder itself last. Nothing inside Sub is
  // listed.
  EXPECT_EQ(PendingDeletes(), (std::vector<std::string>{"C:\\Program Files\\Kestrelon\\GUIDNAME\\a.dll",
                                                        "C:\\Program Files\\Kestrelon\\GUIDNAME"}));
  platform::apply_pending_file_operations();  // the restart
  EXPECT_FALSE(Exists("C:\\Program Files\\Kestrelon\\GUIDNAME\\a.dll"));
  const std::string guid = NewGuidName();
  // These are the 128 bits of a GUID as 32 upper-case hex digits, without braces or dashes.
  EXPECT_EQ(guid.size(), 32u);
  EXPECT_EQ(guid.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

TEST_F(DriverFiles, DriverStoreLeftoversOfTheModelOnly) {
  const std::string store = "C:\\Windows\\System32\\DriverStore\\FileRepository\\";
  WriteText(store + "dune9x.inf_amd64_1111\\DUNE9X.cat", "broken: no INF");
  WriteText(store + "dune9x.inf_amd64_2222\\dune9x.inf", "complete");
  WriteText(store + "DUNE9XPRO.inf_amd64_3333\\DUNE9XPRO.cat", "another model");
  WriteText(store + "DUNE9X_loose.txt", "a plain file");
  WriteText(store + "other.inf_amd64_4444\\other.cat", "another vendor");
  // A folder goes only if the part of its name before .inf is the model, in upper or lower case,
  // and it holds no INF. So 1111 goes, 2222 stays because it is complete, and DUNE9XPRO stays
  // although it starts with the same letters.
  CleanDriverStorePerModel("DUNE9X");
  EXPECT_FALSE(Exists(store + "dune9x.inf_amd64_1111"));
  EXPECT_TRUE(Exists(store + "dune9x.inf_amd64_2222\\dune9x.inf"));
  EXPECT_TRUE(Exists(store + "DUNE9XPRO.inf_amd64_3333\\DUNE9XPRO.cat"));
  EXPECT_TRUE(Exists(store + "DUNE9X_loose.txt"));
  EXPECT_TRUE(Exists(store + "other.inf_amd64_4444\\other.cat"));
}

TEST_F(DriverFiles, OddModelCodesAreRefusedBeforeAnyPath) {
  // These files lie where the steps below work, so a model code that was accepted and widened a
  // path would cost one of them.
  const std::vector<std::string> kept = {
      "C:\\Windows\\Twain_32\\OtherVendor\\source.ds",
      "C:\\Windows\\Twain_64\\OtherVendor\\source.ds",
      "C:\\Program Files\\Kestrelon\\DUNE7\\c.dat",
      "C:\\Program Files\\Common Files\\Kestrelon\\Common\\DUNE7\\d.dat",
      "C:\\Program Files\\Common Files\\Kestrelon\\MRVUtils.dll",
      "C:\\Windows\\System32\\DriverStore\\FileRepository\\other.inf_1\\other.cat",
  };
  for (const std::string& file : kept) WriteText(file, "keep");
  // Put into a path, an empty code would name the parent folder itself, ".." would climb out of it
  // and "*" would match every model. Windows drops a trailing dot, so "DUNE9X." would mean the
  // folder of DUNE9X.
  for (const char* model : {"", "..", ".", "DUNE9X\\..", "..\\..", "A/B", "*", "DUNE 9X", "DUNE9X.", "C:"}) {
    SCOPED_TRACE(model);
    RemoveHelpFolders(model);
    EXPECT_EQ(DeleteModelFiles(model), 0);
    CleanDriverStorePerModel(model);
    ReleaseSharedUtilsDll(model);
    // SetUp has put the library in the tool's folder, so NotCopied comes from the model code and
    // not from a missing source.
    EXPECT_EQ(InstallSharedUtilsDll(model, testing::kToolFolder), SharedUtilsUse::NotCopied);
    InstallHelpFolders(model, testing::kToolFolder);
    for (const std::string& file : kept) EXPECT_TRUE(Exists(file)) << file;
  }
  // The value -1, and not 0, shows that neither the installs nor the releases ever wrote a count.
  EXPECT_EQ(SharedCount(), -1);
}

}  // namespace
}  // namespace installer
