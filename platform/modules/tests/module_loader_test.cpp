// Loading real modules installed under Windows names into a machine root.
#include "platform/modules/module_loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/base/bitness.h"
#include "platform/files/known_folders.h"
#include "platform/files/path_mapping.h"
#include "platform/process/environment.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

using Answer = int();

// Copies small built modules into a temporary machine root under Windows names, then loads them
// through the public calls. The modules differ in the number their export returns, 42 or 7, so the
// answer tells which file was loaded. Cases change the program-wide Path and bitness, which SetUp
// saves and TearDown restores. Modules are counted per process too, so a case frees the references
// it takes, by hand or through Library.
class ModuleLoader : public testing::MachineRootTest {
 protected:
  // "Path" and the declared bitness belong to the whole program: each case
  // puts back what it found.
  void SetUp() override {
    path_ = get_environment_variable("Path");
    bitness_ = process_bitness();
  }
  void TearDown() override {
    set_environment_variable("Path", path_);
    set_process_bitness(bitness_);
  }
  std::optional<std::string> path_;
  Bitness bitness_ = Bitness::X64;

  // Copies a built test module into a Windows folder under `file_name`.
  fs::path install(const char* built, const std::string& windows_folder, const std::string& file_name) {
    EXPECT_EQ(create_windows_directories(windows_folder, root()), kErrorSuccess);
    fs::path folder = map_windows_path(windows_folder, root()).value();
    // Overwriting lets a case install over a file that is already there under the same name.
    fs::copy_file(built, folder / file_name, fs::copy_options::overwrite_existing);
    return folder / file_name;
  }
  fs::path install_in_system(const char* built, const std::string& file_name) {
    return install(built, known_folder_path(KnownFolder::System, Bitness::X64), file_name);
  }
  // Calls the module's export; -1 when it cannot.
  static int answer(ModuleHandle module) {
    auto* function = reinterpret_cast<Answer*>(get_proc_address(module, "dune9x_test_answer"));
    return function != nullptr ? function() : -1;
  }
  static constexpr const char* kVendorFolder = "C:\\Program Files\\Common Files\\Kestrelon";
};

// The file's odd casing matches neither request, and the second request also needs ".dll" added.
// Each round frees its reference, so the second name is looked up anew and not found as a loaded
// module.
TEST_F(ModuleLoader, BareNameFoundInTheSystemFolderWhateverTheCase) {
  install_in_system(DUNE9X_TEST_MODULE_42, "dUnE9xT.DLL");
  for (const char* name : {"DUNE9XT.dll", "dune9xt"}) {
    ModuleError error;
    ModuleHandle module = load_library(name, &error);
    ASSERT_NE(module, nullptr) << name << ": " << error.detail;
    EXPECT_EQ(answer(module), 42);
    EXPECT_TRUE(free_library(module));
  }
}

TEST_F(ModuleLoader, BareNameFoundThroughThePath) {
  install(DUNE9X_TEST_MODULE_42, kVendorFolder, "Dune9xK.dll");
  ModuleError error;
  // The vendor folder is not on the Path yet, so the file exists but is not found. The same name
  // loads once the Path changes, which shows that a failed search is not remembered.
  EXPECT_EQ(load_library("DUNE9XK.dll", &error), nullptr);
  EXPECT_EQ(error.code, kErrorModNotFound);

  // The entry ends in a backslash, so that spelling of a folder has to map as well.
  ASSERT_TRUE(set_environment_variable("Path", std::string(kVendorFolder) + "\\;" + get_environment_variable("Path").value()));
  std::optional<Library> library = Library::load("DUNE9XK.dll", &error);
  ASSERT_TRUE(library) << error.detail;
  EXPECT_EQ(library->function<Answer>("dune9x_test_answer")(), 42);
}

// The request gives the second candidate libDUNE9XFALLBACK.so, which matches the installed file
// only when case is ignored.
TEST_F(ModuleLoader, SharedObjectNameIsTheFallback) {
  install_in_system(DUNE9X_TEST_MODULE_7, "libDune9xFallback.so");
  std::optional<Library> library = Library::load("DUNE9XFALLBACK.DLL");
  ASSERT_TRUE(library);
  EXPECT_EQ(answer(library->handle()), 7);
}

// Only ORDER.dll in the system folder answers 42. A 7 would mean that the lib<stem>.so name had
// won inside that folder, or that the later Path folder had.
TEST_F(ModuleLoader, WindowsNameAndEarlierFolderWin) {
  install_in_system(DUNE9X_TEST_MODULE_7, "libOrder.so");
  install_in_system(DUNE9X_TEST_MODULE_42, "ORDER.dll");
  install(DUNE9X_TEST_MODULE_7, kVendorFolder, "Order.dll");
  ASSERT_TRUE(set_environment_variable("Path", kVendorFolder));
  std::optional<Library> library = Library::load("order.dll");
  ASSERT_TRUE(library);
  EXPECT_EQ(answer(library->handle()), 42);
}

// The folder and file names are asked for in a different case from the one on disk, so the mapping
// must resolve every component without regard to case.
TEST_F(ModuleLoader, FullWindowsPathIsMappedOntoTheRoot) {
  install(DUNE9X_TEST_MODULE_7, "C:\\Program Files\\Pelmoria\\Sub", "Mod.dll");
  ModuleError error;
  std::optional<Library> library = Library::load("c:\\PROGRAM FILES\\pelmoria\\sub\\MOD.DLL", &error);
  ASSERT_TRUE(library) << error.detail;
  EXPECT_EQ(answer(library->handle()), 7);

  // By full path, only that folder counts.
  EXPECT_FALSE(Library::load("C:\\Program Files\\Pelmoria\\Other\\Mod.dll", &error));
  EXPECT_EQ(error.code, kErrorModNotFound);
}

TEST_F(ModuleLoader, FailuresCarryWindowsNumbersAndTheLoaderText) {
  ModuleError error;
  EXPECT_EQ(load_library("NOSUCHMODULE.dll", &error), nullptr);
  EXPECT_EQ(error.code, kErrorModNotFound);
  EXPECT_NE(error.detail.find("NOSUCHMODULE.dll"), std::string::npos) << error.detail;

  EXPECT_EQ(load_library("", &error), nullptr);
  EXPECT_EQ(error.code, kErrorModNotFound);

  // The ".." steps climb above the drive. The number comes from the path mapping, so the case
  // checks only that some error and some text are reported.
  EXPECT_EQ(load_library("C:\\..\\..\\etc\\x.dll", &error), nullptr);
  EXPECT_NE(error.code, kErrorSuccess);
  EXPECT_FALSE(error.detail.empty());

  fs::path broken = install_in_system(DUNE9X_TEST_MODULE_42, "Broken.dll");
  // Truncating the installed copy keeps its name but ruins its content: the search succeeds and
  // the load fails, which must give 193 and not 126.
  std::ofstream(broken, std::ios::trunc) << "not a module";
  EXPECT_EQ(load_library("broken.dll", &error), nullptr);
  EXPECT_EQ(error.code, kErrorBadExeFormat) << error.detail;

  install_in_system(DUNE9X_TEST_MODULE_42, "DUNE9XT.dll");
  std::optional<Library> library = Library::load("DUNE9XT.dll");
  ASSERT_TRUE(library);
  EXPECT_EQ(get_proc_address(library->handle(), "NoSuchExport", &error), nullptr);
  EXPECT_EQ(error.code, kErrorProcNotFound);
  EXPECT_NE(error.detail.find("NoSuchExport"), std::string::npos) << error.detail;
  // An empty symbol name is reported like an unknown export.
  EXPECT_EQ(get_proc_address(library->handle(), "", &error), nullptr);
  EXPECT_EQ(error.code, kErrorProcNotFound);
}

// Two loads take two references and the lookup by name takes none, so the first free must leave
// the module loaded and the second must unload it.
TEST_F(ModuleLoader, ReferenceCounted) {
  fs::path file = install_in_system(DUNE9X_TEST_MODULE_42, "DUNE9XT.dll");
  ModuleHandle first = load_library("DUNE9XT.dll");
  ASSERT_NE(first, nullptr);
  // Loading again, by bare name or full path, gives the same module.
  EXPECT_EQ(load_library("dune9xt.DLL"), first);
  EXPECT_EQ(find_loaded_module("DUNE9XT"), first);
  // The handle reports the canonical path, with symbolic links resolved, so the expected path is
  // made canonical too.
  EXPECT_EQ(module_host_path(first), fs::canonical(file));

  EXPECT_TRUE(free_library(first));
  EXPECT_EQ(answer(first), 42);  // one reference left
  // RTLD_NOLOAD gives a handle only if the file is already loaded, but that handle is a reference
  // of its own. Without the dlclose below, the module would outlive the second free_library.
  void* probe = ::dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);  // still loaded
  ASSERT_NE(probe, nullptr);
  ::dlclose(probe);

  EXPECT_TRUE(free_library(first));
  EXPECT_EQ(::dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);  // unloaded
  EXPECT_EQ(find_loaded_module("DUNE9XT.dll"), nullptr);

  ModuleError error;
  // The handle is now stale. Both calls must recognise that and answer with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(free_library(first, &error));
  EXPECT_EQ(error.code, kErrorInvalidHandle);
  EXPECT_EQ(get_proc_address(first, "dune9x_test_answer", &error), nullptr);
  EXPECT_EQ(error.code, kErrorInvalidHandle);
}

TEST_F(ModuleLoader, APinnedModuleStaysLoadedAfterItsLastReference) {
  fs::path file = install_in_system(DUNE9X_TEST_MODULE_42, "DUNE9XPIN.dll");
  ModuleHandle module = load_library("DUNE9XPIN.dll");
  ASSERT_NE(module, nullptr);
  // The address is fetched while the handle is still valid, because the last free_library ends the
  // handle even though the pin keeps the code mapped.
  auto* function = reinterpret_cast<Answer*>(get_proc_address(module, "dune9x_test_answer"));
  ASSERT_NE(function, nullptr);
  EXPECT_TRUE(pin_module_containing(reinterpret_cast<const void*>(function)));
  EXPECT_TRUE(free_library(module));
  // Still mapped: code a thread may still be running stays callable.
  EXPECT_NE(::dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr);
  EXPECT_EQ(function(), 42);
  // A stack address lies in no module's image, so there is nothing to pin.
  int on_the_stack = 0;
  EXPECT_FALSE(pin_module_containing(&on_the_stack));
}

TEST_F(ModuleLoader, ModulesKnowTheirFiles) {
  fs::path file = install_in_system(DUNE9X_TEST_MODULE_42, "dUnE9xT.DLL");
  std::optional<Library> library = Library::load("DUNE9XT.DLL");
  ASSERT_TRUE(library);
  // The name comes back as spelled on disk, not as it was asked for.
  EXPECT_EQ(module_file_name(library->handle()), "C:\\Windows\\System32\\dUnE9xT.DLL");
  void* function = get_proc_address(library->handle(), "dune9x_test_answer");
  EXPECT_EQ(host_file_containing(function), fs::canonical(file));

  // This test program lies outside the machine's drive.
  EXPECT_EQ(module_host_path(nullptr), fs::read_symlink("/proc/self/exe"));
  // A function of the test program itself resolves to the executable, the same file that a null
  // handle stands for.
  EXPECT_EQ(host_file_containing(reinterpret_cast<const void*>(&ModuleLoader::answer)), fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(module_file_name(nullptr), std::nullopt);
  EXPECT_EQ(host_file_containing(nullptr), std::nullopt);
}

// The same name fails and then loads with only the declared bitness changed, so the system folder
// is chosen at each load. The first check relies on the test program starting out as 64-bit.
TEST_F(ModuleLoader, A32BitProgramSearchesSysWow64) {
  install(DUNE9X_TEST_MODULE_7, known_folder_path(KnownFolder::SystemX86), "DUNE9X32.dll");
  EXPECT_FALSE(Library::load("DUNE9X32.dll"));
  set_process_bitness(Bitness::X86);
  std::optional<Library> library = Library::load("DUNE9X32.dll");
  ASSERT_TRUE(library);
  EXPECT_EQ(answer(library->handle()), 7);
}

}  // namespace
}  // namespace platform
