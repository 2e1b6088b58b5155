// The HAL program's registration switches, run as a real process: the
// registry after each, per machine and per user, and a failing step
// reported in the exit code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hal/process/hal_instance_table.h"
#include "platform/com/hresult.h"
#include "platform/process/liveness.h"
#include "platform/registry/registry_key.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"

namespace hal {
namespace {

using namespace platform;

constexpr const char* kProgram = "C:\\Windows\\System32\\DUNE9XHK_0003_2.exe";
const std::string kDeviceKey = std::string(kImagingClassKey) + "0003";
const std::string kAppId = to_string(HalInstanceTable[2].appid);
const std::string kClsid = to_string(HalInstanceTable[2].clsid);
constexpr const char* kProgId = "MRVHALDUNE9XService.MRVHALDUNE9X_2";

class HalRegistration : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    RegistryKey device;
    ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine).create(kDeviceKey, kKeyAllAccess, device), kErrorSuccess);
  }
  HRESULT run(const char* windows_path, const std::string& command) {
    std::filesystem::path program = platform::testing::install_file(root(), DUNE9XHK_PROGRAM, windows_path);
    SpawnOptions options;
    options.program = program;
    options.arguments = {program.string(), command};
    SpawnResult spawned = Process::spawn(options);
    EXPECT_TRUE(spawned.process) << spawned.detail;
    if (!spawned.process) return E_UNEXPECTED;
    EXPECT_EQ(spawned.process->wait(30000), WaitResult::Signaled);
    return static_cast<HRESULT>(spawned.process->exit_code());
  }
  // The string at `path`'s value `name` below `root`, or "<absent>".
  static std::string text(RootKey root, const std::string& path, const std::string& name = "") {
    RegistryKey key;
    if (RegistryKey::predefined(root).open(path, kKeyRead, key) != kErrorSuccess) return "<no key>";
    std::string value;
    return key.get_string(name, value) == kErrorSuccess ? value : "<absent>";
  }
  static bool exists(RootKey root, const std::string& path) {
    RegistryKey key;
    return RegistryKey::predefined(root).open(path, kKeyRead, key) == kErrorSuccess;
  }
  // The keys a registration writes, with their expected default (or named) values.
  struct Entry {
    std::string path;
    std::string name;
    std::string value;
  };
  static std::vector<Entry> registered() {
    const std::string clsid_key = "CLSID\\" + kClsid;
    return {
        {"AppID\\" + kAppId, "", "DUNE9XHK_0003_2"},
        {"AppID\\DUNE9XHK_0003_2.EXE", "AppID", kAppId},
        {std::string(kProgId) + ".1", "", "MRVHALDUNE9X_2 Class"},
        {std::string(kProgId) + ".1\\CLSID", "", kClsid},
        {kProgId, "", "MRVHALDUNE9X_2 Class"},
        {std::string(kProgId) + "\\CLSID", "", kClsid},
        {std::string(kProgId) + "\\CurVer", "", std::string(kProgId) + ".1"},
        {clsid_key, "", "MRVHALDUNE9X_2 Class"},
        {clsid_key, "AppID", kAppId},
        {clsid_key + "\\ProgID", "", std::string(kProgId) + ".1"},
        {clsid_key + "\\VersionIndependentProgID", "", kProgId},
        {clsid_key + "\\LocalServer32", "", kProgram},
        {clsid_key + "\\TypeLib", "", to_string(kHalTypeLibrary)},
        {clsid_key + "\\Implemented Categories\\" + to_string(kHalCategory), "", "<absent>"},
    };
  }
  void expect_registered(RootKey root, const std::string& prefix) {
    for (const Entry& e : registered()) {
      SCOPED_TRACE(prefix + e.path + " " + e.name);
      EXPECT_EQ(text(root, prefix + e.path, e.name), e.value);
    }
    EXPECT_EQ(text(root, prefix + "AppID\\" + kAppId, "LocalService"), "<absent>");
  }
  void expect_unregistered(RootKey root, const std::string& prefix) {
    for (const Entry& e : registered()) {
      SCOPED_TRACE(prefix + e.path);
      EXPECT_FALSE(exists(root, prefix + e.path));
    }
  }
  void expect_device_values() {
    EXPECT_EQ(text(RootKey::LocalMachine, kDeviceKey, "HAL_CLSID"), kClsid);
    EXPECT_EQ(text(RootKey::LocalMachine, kDeviceKey, "IMAGE_PROCESSING"), "OEM1");
  }
};

TEST_F(HalRegistration, RegServerThenUnregServerMachineWide) {
  // A service registration left behind: RegServer makes it a local server again.
  RegistryKey app;
  ASSERT_EQ(RegistryKey::predefined(RootKey::ClassesRoot).create("AppID\\" + kAppId, kKeyAllAccess, app), kErrorSuccess);
  ASSERT_EQ(app.set_string("LocalService", "DUNE9XHK_0003_2"), kErrorSuccess);
  app.close();
  // Another server's class stays through both.
  RegistryKey other;
  ASSERT_EQ(RegistryKey::predefined(RootKey::ClassesRoot).create("CLSID\\{00000000-0000-0000-0000-000000000001}", kKeyAllAccess, other), kErrorSuccess);
  other.close();

  ASSERT_EQ(run(kProgram, "/RegServer"), S_OK);
  expect_registered(RootKey::LocalMachine, "SOFTWARE\\Classes\\");
  expect_unregistered(RootKey::CurrentUser, "Software\\Classes\\");
  expect_device_values();

  ASSERT_EQ(run(kProgram, "-unregserver"), S_OK);
  expect_unregistered(RootKey::ClassesRoot, "");
  EXPECT_TRUE(exists(RootKey::ClassesRoot, "AppID"));
  EXPECT_TRUE(exists(RootKey::ClassesRoot, "CLSID\\{00000000-0000-0000-0000-000000000001}"));
  // The device values belong to the device, not to the registration.
  expect_device_values();
}

TEST_F(HalRegistration, PerUserFormsUseTheUsersClassesOnly) {
  ASSERT_EQ(run(kProgram, "/RegServerPerUser"), S_OK);
  expect_registered(RootKey::CurrentUser, "Software\\Classes\\");
  expect_unregistered(RootKey::LocalMachine, "SOFTWARE\\Classes\\");
  expect_device_values();

  ASSERT_EQ(run(kProgram, "/UnregServerPerUser"), S_OK);
  expect_unregistered(RootKey::CurrentUser, "Software\\Classes\\");
}

TEST_F(HalRegistration, ReRegisteringRewritesTheClassAndTheDeviceValues) {
  ASSERT_EQ(run(kProgram, "/RegServer"), S_OK);
  RegistryKey stale;
  ASSERT_EQ(RegistryKey::predefined(RootKey::ClassesRoot)
                .create("CLSID\\" + kClsid + "\\InprocServer32", kKeyAllAccess, stale),
            kErrorSuccess);
  stale.close();
  RegistryKey device;
  ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine).open(kDeviceKey, kKeyAllAccess, device), kErrorSuccess);
  ASSERT_EQ(device.set_string("IMAGE_PROCESSING", "edited"), kErrorSuccess);

  ASSERT_EQ(run(kProgram, "/RegServer"), S_OK);
  EXPECT_FALSE(exists(RootKey::ClassesRoot, "CLSID\\" + kClsid + "\\InprocServer32"));
  expect_registered(RootKey::LocalMachine, "SOFTWARE\\Classes\\");
  expect_device_values();
}

TEST_F(HalRegistration, AMissingDeviceKeyFailsTheRegistration) {
  // Key 0004 doesn't exist: the classes are written, the device values can't be.
  EXPECT_EQ(run("C:\\Windows\\System32\\DUNE9XHK_0004_2.exe", "/RegServer"), E_FAIL);
  EXPECT_FALSE(exists(RootKey::LocalMachine, std::string(kImagingClassKey) + "0004"));
}

TEST_F(HalRegistration, TheServiceSwitchIsNotYetCarriedOut) {
  EXPECT_EQ(run(kProgram, "/Service"), E_NOTIMPL);
  EXPECT_FALSE(exists(RootKey::ClassesRoot, "AppID\\" + kAppId));
}

}  // namespace
}  // namespace hal
