#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/modules/module_loader.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"

namespace {

class OemLibraryTest : public platform::testing::MachineRootTest {};

TEST_F(OemLibraryTest, LoadsByNameFromTheSystemFolderAndHidesItsInternals) {
  platform::testing::install_file(root(), OEM_LIBRARY_FILE, "C:\\Windows\\System32\\DUNE9X.DLL");
  platform::ModuleError error;
  std::optional<platform::Library> library = platform::Library::load("dune9x.dll", &error);
  ASSERT_TRUE(library) << error.detail;
  // Internal functions of the library are not reachable from outside.
  EXPECT_EQ(platform::get_proc_address(library->handle(), "_ZN3oem12OpenDebugLogEv"), nullptr);
  EXPECT_EQ(platform::get_proc_address(library->handle(), "_ZN3oem10DebugPrintEjPKcz"), nullptr);
}

}  // namespace
