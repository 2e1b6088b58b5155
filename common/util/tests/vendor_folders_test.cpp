// The maker's folders and folder creation inside a test's machine root.
#include "common/util/vendor_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/util/windows_folders.h"
#include "platform/base/bitness.h"
#include "platform/testing/temp_machine_root.h"

namespace common {
namespace {

using VendorFolders = platform::testing::MachineRootTest;

// Drives the vendor folder functions with Windows paths and checks the outcome on the host's own
// file system below drive_c. Naming and creating are tested apart, since a name can be asked for
// without a folder being made. The creation tests look at the mode bits as well as at existence,
// because the grant is part of the result. The refusal tests cover paths that cannot be split,
// mapped or kept within the length limits.
TEST_F(VendorFolders, SubPathSeparatorsAreNormalised) {
  for (const char* sub : {"Diagnostics\\LOGDATA", "\\Diagnostics\\LOGDATA", "Diagnostics\\LOGDATA\\",
                          "\\Diagnostics\\LOGDATA\\"}) {
    std::string out;
    ASSERT_TRUE(GetCommonAppDataVendorFolder("Kestrelon", sub, out, false, true)) << sub;
    EXPECT_EQ(out, "C:\\ProgramData\\Kestrelon\\Diagnostics\\LOGDATA\\") << sub;
  }
  // Naming creates nothing.
  EXPECT_FALSE(std::filesystem::exists(root().drive_c() / "ProgramData"));
}

TEST_F(VendorFolders, SubPathOfOnlySeparatorsIsRefused) {
  std::string out = "unchanged";
  // Two backslashes lose one at the front and one at the back, which leaves an empty sub-path, the
  // same case as the next call.
  EXPECT_FALSE(GetCommonAppDataVendorFolder("Kestrelon", "\\\\", out, false, false));
  EXPECT_FALSE(GetCommonAppDataVendorFolder("Kestrelon", "", out, false, false));
  EXPECT_EQ(out, "unchanged");
}

TEST_F(VendorFolders, CreateMakesTheTreeWithoutWorldWrite) {
  std::string out;
  ASSERT_TRUE(GetCommonAppDataVendorFolder("Kestrelon", "Diagnostics\\LOGDATA", out, true, true));
  const auto host = root().drive_c() / "ProgramData" / "Kestrelon" / "Diagnostics" / "LOGDATA";
  ASSERT_TRUE(std::filesystem::is_directory(host));
  struct stat st {};
  ASSERT_EQ(::stat(host.c_str(), &st), 0);
  // Others must not be able to write even though a grant was asked for; the group gets all three
  // rights.
  EXPECT_EQ(st.st_mode & S_IWOTH, 0u);
  EXPECT_EQ(st.st_mode & S_IRWXG, static_cast<mode_t>(S_IRWXG));
}

TEST_F(VendorFolders, CreateDirectoryTreeIgnoresAFileNameAndExistingFolders) {
  ASSERT_TRUE(CreateDirectoryTree("C:\\Data\\Sub\\file.txt", false));
  EXPECT_TRUE(std::filesystem::is_directory(root().drive_c() / "Data" / "Sub"));
  EXPECT_FALSE(std::filesystem::exists(root().drive_c() / "Data" / "Sub" / "file.txt"));
  // Existing folder (in another case): true, and no grant.
  struct stat before {};
  ASSERT_EQ(::stat((root().drive_c() / "Data").c_str(), &before), 0);
  // The tree is found at once, so the call returns before any grant; equal modes before and after
  // show it.
  EXPECT_TRUE(CreateDirectoryTree("C:\\DATA\\", true));
  struct stat after {};
  ASSERT_EQ(::stat((root().drive_c() / "Data").c_str(), &after), 0);
  EXPECT_EQ(before.st_mode, after.st_mode);
}

TEST_F(VendorFolders, CreateDirectoryTreeRefusesOverlongPaths) {
  // The folder part is 302 characters, 300 letters and two backslashes, above the limit of 255.
  EXPECT_FALSE(CreateDirectoryTree("C:\\" + std::string(300, 'a') + "\\", false));
  EXPECT_FALSE(CreateDirectoryTree("no separator", false));
  // A path that climbs out of the root has no host path, so no step can create it and the final
  // check fails.
  EXPECT_FALSE(CreateDirectoryTree("C:\\..\\escape\\", false));
}

TEST_F(VendorFolders, GrantUsersAccessNeedsAFolder) {
  EXPECT_FALSE(GrantUsersAccess("C:\\Missing"));
}

TEST_F(VendorFolders, CommonFilesX86VendorFolder) {
  std::string out;
  ASSERT_TRUE(GetCommonFilesX86VendorFolder(out));
  EXPECT_EQ(out, "C:\\Program Files (x86)\\Common Files\\Kestrelon\\");
}

}  // namespace
}  // namespace common
