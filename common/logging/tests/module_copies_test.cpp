// A program and a shared library it loads each keep their own logging state:
// the library's stop leaves the program's logging running.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "common/logging/diagnostics.h"
#include "common/logging/log_client.h"
#include "framework/diagnostics/testing/diag_test_setup.h"
#include "platform/testing/temp_machine_root.h"

namespace common {
namespace {

namespace diag = framework::diagnostics;

class HostService {
  DUNE9X_LOGGING_BLOCK("HAL Service Module")
 public:
  void Say(const char* text) { KES_LOG_INFO("%s", text); }
};

// The test module, loaded for one test.
class TestModule {
 public:
  TestModule() : handle_(::dlopen(DUNE9X_TEST_MODULE_FILE, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) return;
    start = reinterpret_cast<void (*)()>(::dlsym(handle_, "TestModule_Start"));
    stop = reinterpret_cast<void (*)()>(::dlsym(handle_, "TestModule_Stop"));
    log = reinterpret_cast<void (*)(const char*)>(::dlsym(handle_, "TestModule_Log"));
    has_sink = reinterpret_cast<int (*)()>(::dlsym(handle_, "TestModule_HasSink"));
  }
  ~TestModule() {
    if (handle_) ::dlclose(handle_);
  }
  bool loaded() const { return handle_ && start && stop && log && has_sink; }
  void* handle() const { return handle_; }

  void (*start)() = nullptr;
  void (*stop)() = nullptr;
  void (*log)(const char*) = nullptr;
  int (*has_sink)() = nullptr;

 private:
  void* handle_;
};

class ModuleCopiesTest : public platform::testing::MachineRootTest {
 protected:
  void TearDown() override { StopDiagnostics(); }
};

TEST_F(ModuleCopiesTest, LibraryExportsOnlyItsEntryPoints) {
  TestModule module;
  ASSERT_TRUE(module.loaded()) << ::dlerror();
  // The library's copy of the diagnostics library is its own: none of it is
  // visible from outside, so the dynamic linker cannot merge it with ours.
  for (const char* symbol : {"_ZN6common18GetLogInterfacePtrEv",
                             "_ZN6common16StartDiagnosticsERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES7_",
                             "_ZN6common17GetFeatureFlagPtrERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"}) {
    EXPECT_EQ(::dlsym(module.handle(), symbol), nullptr) << symbol;
  }
  EXPECT_NE(::dlsym(module.handle(), "TestModule_Start"), nullptr);
}

TEST_F(ModuleCopiesTest, StoppingTheLibraryLeavesTheHostLogging) {
  diag::DiagConfig config = diag::testing::InstallEmitter(root());
  config.SetLevel("DUNE9XHAL", "HAL Service Module", 7);
  config.SetLevel("MODULE", "Module Device", 7);
  diag::testing::SaveConfig(root(), config);

  StartDiagnostics("Kestrelon", "DUNE9XHAL");
  HostService host;
  host.Say("host 1");

  TestModule module;
  ASSERT_TRUE(module.loaded()) << ::dlerror();
  EXPECT_EQ(module.has_sink(), 0);  // its own state: not started yet
  module.start();
  EXPECT_EQ(module.has_sink(), 1);
  module.log("module 1");
  module.stop();
  EXPECT_EQ(module.has_sink(), 0);
  module.log("module 2");

  ASSERT_NE(GetLogInterfacePtr()->get(), nullptr);
  host.Say("host 2");

  const auto host_lines = diag::testing::ReadLog(root(), "Kestrelon", "DUNE9XHAL");
  ASSERT_EQ(host_lines.size(), 2u);
  EXPECT_EQ(host_lines[1].message, "host 2");
  const auto module_lines = diag::testing::ReadLog(root(), "Kestrelon", "MODULE");
  ASSERT_EQ(module_lines.size(), 1u);
  EXPECT_EQ(module_lines[0].source, "MODULE.Module Device");
  EXPECT_EQ(module_lines[0].message, "module 1");
}

TEST_F(ModuleCopiesTest, UnloadingTheLibraryLeavesTheHostLogging) {
  diag::DiagConfig config = diag::testing::InstallEmitter(root());
  config.SetLevel("DUNE9XHAL", "HAL Service Module", 7);
  config.SetLevel("MODULE", "Module Device", 7);
  diag::testing::SaveConfig(root(), config);
  StartDiagnostics("Kestrelon", "DUNE9XHAL");
  {
    TestModule module;
    ASSERT_TRUE(module.loaded());
    module.start();
    module.log("module");
    // Unloaded while its logging thread still runs: the module stops it itself.
  }
  HostService host;
  host.Say("host");
  const auto host_lines = diag::testing::ReadLog(root(), "Kestrelon", "DUNE9XHAL");
  ASSERT_EQ(host_lines.size(), 1u);
}

}  // namespace
}  // namespace common
