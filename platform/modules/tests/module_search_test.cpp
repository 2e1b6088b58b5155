// Module file names and the case-insensitive lookup in one folder.
#include "platform/modules/module_search.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "platform/files/known_folders.h"
#include "platform/process/environment.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Checks how a requested name becomes two candidate file names, how a folder is scanned for them,
// and in what order the folders are listed. The name rules need no files; the other cases work in
// a "mods" folder under a temporary machine root.
TEST(ModuleFileNames, ExtensionRules) {
  struct Case {
    const char* name;
    const char* windows_name;
    const char* shared_object_name;
  } cases[] = {{"DUNE9XK.dll", "DUNE9XK.dll", "libDUNE9XK.so"},
               {"dune9xk", "dune9xk.dll", "libdune9xk.so"},
               {"Tool.", "Tool", "libTool.so"},
               {"a.b.DLL", "a.b.DLL", "liba.b.so"}};
  for (const Case& c : cases) {
    std::optional<ModuleFileNames> names = module_file_names(c.name);
    ASSERT_TRUE(names) << c.name;
    EXPECT_EQ(names->windows_name, c.windows_name);
    EXPECT_EQ(names->shared_object_name, c.shared_object_name);
  }
  EXPECT_FALSE(module_file_names(""));
  EXPECT_FALSE(module_file_names("."));
}

class ModuleFolder : public testing::MachineRootTest {
 protected:
  // One byte of content is enough, because the scan looks at names and file types and does not
  // open the files.
  void touch(const std::string& name) { std::ofstream(folder() / name) << "x"; }
  fs::path folder() const { return root().directory() / "mods"; }
  void SetUp() override {
    fs::create_directories(folder());
    path_ = get_environment_variable("Path");
  }
  // "Path" belongs to the whole program: put back as found.
  void TearDown() override { set_environment_variable("Path", path_); }
  std::optional<std::string> path_;
};

// Files are added from the weakest match to the strongest and none is removed, so each step shows
// the new file beating those already there.
TEST_F(ModuleFolder, WindowsNameBeforeSharedObjectWhateverTheCase) {
  ModuleFileNames names = *module_file_names("DUNE9XK.dll");
  EXPECT_FALSE(find_module_in_folder(folder(), names));
  touch("LIBdune9xk.SO");
  EXPECT_EQ(find_module_in_folder(folder(), names), folder() / "LIBdune9xk.SO");
  touch("Dune9xK.Dll");
  EXPECT_EQ(find_module_in_folder(folder(), names), folder() / "Dune9xK.Dll");
  touch("DUNE9XK.dll");
  EXPECT_EQ(find_module_in_folder(folder(), names), folder() / "DUNE9XK.dll");  // exact case wins
}

// A folder with the exact wanted name is passed over, and a missing folder gives no result instead
// of an exception.
TEST_F(ModuleFolder, FoldersAreNotModules) {
  fs::create_directories(folder() / "DUNE9XK.dll");
  EXPECT_FALSE(find_module_in_folder(folder(), *module_file_names("DUNE9XK.dll")));
  EXPECT_FALSE(find_module_in_folder(folder() / "missing", *module_file_names("DUNE9XK.dll")));
}

TEST_F(ModuleFolder, SearchListIsProgramSystemThenPath) {
  ASSERT_TRUE(set_environment_variable("Path", "C:\\Program Files\\Common Files\\Kestrelon;D:\\Other;..\\up;C:\\Tools"));
  std::vector<fs::path> folders = module_search_folders(root(), Bitness::X64);
  ASSERT_EQ(folders.size(), 4u);
  EXPECT_EQ(folders[0], program_folder());
  EXPECT_EQ(folders[1], known_folder_host_path(KnownFolder::System, root(), Bitness::X64).host());
  EXPECT_EQ(folders[2], root().drive_c() / "Program Files" / "Common Files" / "Kestrelon");
  EXPECT_EQ(folders[3], root().drive_c() / "Tools");

  // A 32-bit program finds its system modules in SysWOW64.
  EXPECT_EQ(module_search_folders(root(), Bitness::X86)[1], root().drive_c() / "Windows" / "SysWOW64");
}

}  // namespace
}  // namespace platform
