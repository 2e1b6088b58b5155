// The system's registration tool and service command as the package's
// installation runs them: RegSvr32 really loads a module and calls its
// registration entry points (the 32-bit copy into the 32-bit registry view),
// with the system's exit codes for each way it fails; net starts and stops
// an installed service through the service manager.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files/path_mapping.h"
#include "platform/registry/registry_key.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/testing/install_file.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_machine_root.h"
#include "tools/system_programs/machine_setup.h"

namespace system_programs {
namespace {

using namespace platform;
namespace fs = std::filesystem;

constexpr const char* kRegSvr32 = "C:\\Windows\\System32\\RegSvr32.exe";
constexpr const char* kRegSvr32X86 = "C:\\Windows\\SysWOW64\\RegSvr32.exe";
constexpr const char* kNet = "C:\\Windows\\System32\\net.exe";
constexpr const char* kInProcModule = "C:\\Program Files\\Kestrelon\\DUNE9X\\DUNE9XIP.dll";
constexpr const char* kInProcClass = "{75C90264-6FAB-4C68-91AF-27A8CCBC8D27}";
constexpr const char* kProgressView = "C:\\Program Files (x86)\\Common Files\\Kestrelon\\Common\\MRVPrgsView.dll";
constexpr const char* kProgressViewClass = "{54FD6DBC-3D07-4172-A0E4-620D5443AA5F}";

class SystemPrograms : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override { SetUpMachine(root()); }
  void TearDown() override {
    ServiceStatus status;
    stop_service_and_wait("Recorder", 20000, status);
  }
  static std::uint32_t Run(const char* program, const std::vector<std::string>& arguments) {
    return platform::testing::run_program(program, arguments);
  }
  static bool Registered(const char* clsid, std::uint32_t view) {
    RegistryKey key;
    return RegistryKey::predefined(RootKey::ClassesRoot)
               .open(std::string("CLSID\\") + clsid + "\\InprocServer32", kKeyRead | view, key) == kErrorSuccess;
  }
  static bool Running(const char* service) {
    ServiceStatus status;
    return query_service_status(service, status) == kErrorSuccess && status.current_state == kServiceRunning;
  }
};

TEST_F(SystemPrograms, RegSvr32RegistersAndUnregistersAModuleInItsOwnView) {
  platform::testing::install_file(root(), DUNE9XIP_MODULE, kInProcModule);
  platform::testing::install_file(root(), PROGRESS_VIEW_MODULE, kProgressView);

  EXPECT_EQ(Run(kRegSvr32, {"/s", kInProcModule}), 0u);
  EXPECT_TRUE(Registered(kInProcClass, kKeyWow64_64Key));
  EXPECT_EQ(Run(kRegSvr32X86, {"/s", kProgressView}), 0u);
  EXPECT_TRUE(Registered(kProgressViewClass, kKeyWow64_32Key));
  EXPECT_FALSE(Registered(kProgressViewClass, kKeyWow64_64Key));

  EXPECT_EQ(Run(kRegSvr32, {"/s", "/u", kInProcModule}), 0u);
  EXPECT_FALSE(Registered(kInProcClass, kKeyWow64_64Key));
  EXPECT_EQ(Run(kRegSvr32X86, {"/u", "/s", kProgressView}), 0u);
  EXPECT_FALSE(Registered(kProgressViewClass, kKeyWow64_32Key));
}

TEST_F(SystemPrograms, RegSvr32FailsWithTheSystemsCodes) {
  // A library without registration entry points.
  platform::testing::install_file(root(), MRVUTILS_LIBRARY, "C:\\Windows\\System32\\MRVUtils.dll");
  struct Case {
    std::vector<std::string> arguments;
    std::uint32_t exit_code;
  };
  const Case cases[] = {
      {{"/s"}, 1u},
      {{"/s", "/x", kInProcModule}, 1u},
      {{"/s", kInProcModule, kInProcModule}, 1u},
      {{"/s", "C:\\Windows\\System32\\missing.dll"}, 3u},
      {{"/s", "C:\\Windows\\System32\\MRVUtils.dll"}, 4u},
      {{"/s", "/u", "C:\\Windows\\System32\\MRVUtils.dll"}, 4u},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(kRegSvr32, c.arguments), c.exit_code) << c.arguments.back();
}

TEST_F(SystemPrograms, NetStartsAndStopsAnInstalledService) {
  const std::string program = "C:\\Windows\\System32\\Recorder.exe";
  platform::testing::install_file(root(), SYSTEM_SHIM_PROGRAM, program);
  ASSERT_EQ(Run(program.c_str(), {"-Service"}), 0u);  // installs the service "Recorder"

  EXPECT_EQ(Run(kNet, {"start", "Recorder"}), 0u);
  EXPECT_TRUE(Running("Recorder"));
  EXPECT_EQ(Run(kNet, {"start", "Recorder"}), 2u);  // it runs already
  EXPECT_EQ(Run(kNet, {"STOP", "Recorder"}), 0u);
  EXPECT_FALSE(Running("Recorder"));
  EXPECT_EQ(Run(kNet, {"stop", "Recorder"}), 2u);  // it does not run
  EXPECT_EQ(Run(kNet, {"start", "Missing"}), 2u);
  EXPECT_EQ(Run(kNet, {"pause", "Recorder"}), 1u);
  EXPECT_EQ(Run(kNet, {"start"}), 1u);
}

// The new machine's framework serves its memory manager to 64- and 32-bit
// clients alike, each from its own copy.
TEST_F(SystemPrograms, TheMemoryManagerIsRegisteredForEitherBitness) {
  constexpr const char* kVBufferClass = "{C289EC9A-8AE8-4068-8DF3-D45BE383F8FD}";
  EXPECT_TRUE(Registered(kVBufferClass, kKeyWow64_64Key));
  EXPECT_TRUE(Registered(kVBufferClass, kKeyWow64_32Key));
  SetUpMachine(root());  // a machine set up again stays as it was
  EXPECT_TRUE(Registered(kVBufferClass, kKeyWow64_32Key));
  EXPECT_TRUE(fs::exists(map_windows_path("C:\\Program Files (x86)\\Common Files\\Kestrelon\\MRVMemMgr.dll").value()));
}

}  // namespace
}  // namespace system_programs
