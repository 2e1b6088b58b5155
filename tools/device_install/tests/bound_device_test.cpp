// The device's installation the device tree does once the package's driver
// binds an attached scanner: the device values the INF names, the per-device
// HAL copy registered as its service and started; the node's removal takes
// all of it back; an INF naming no attached device installs nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "emulator/host/host_client.h"
#include "platform/devices/device_installation.h"
#include "platform/devices/device_list.h"
#include "platform/devices/device_setup.h"
#include "platform/devices/device_tree.h"
#include "platform/devices/scanner_nodes.h"
#include "platform/difx/driver_store.h"
#include "platform/files/path_mapping.h"
#include "platform/registry/registry_key.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"

namespace device_install {
namespace {

using namespace platform;
namespace fs = std::filesystem;

constexpr const char* kInf = "C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\Drivers\\DUNE9X.inf";
constexpr const char* kHal = "C:\\Program Files\\Kestrelon\\DUNE9X\\DUNE9XHK.exe";
constexpr const char* kCopy = "C:\\Program Files\\Kestrelon\\DUNE9X\\DUNE9XHK_0000_0.exe";
constexpr const char* kService = "DUNE9XHK_0000_0";
constexpr const char* kHalClass = "{A4C31911-82B8-4174-AA79-307F7227F1C7}";  // instance 0's

class BoundDevice : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    fs::create_directories(Host("C:\\Windows\\System32\\DriverStore\\FileRepository"));
    fs::create_directories(Host("C:\\Windows\\INF"));
    platform::testing::install_file(root(), DUNE9XHK_PROGRAM, kHal);
  }
  void TearDown() override {
    ServiceStatus status;
    stop_service_and_wait(kService, 30000, status);
  }
  static fs::path Host(std::string_view path) { return map_windows_path(path).value(); }
  void PlaceInf(const std::string& text) {
    fs::create_directories(Host(kInf).parent_path());
    std::ofstream(Host(kInf)) << text;
  }
  static std::string PackageInf() {
    std::ifstream in(PACKAGE_DIR "/DUNE9X.inf");
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The bus with its scanner attached, and its nodes in the tree.
  void AttachScanner() {
    bus_ = std::make_unique<emulator::HostClient>(root().run_dir(), emulator::default_host_program());
    std::string reply;
    ASSERT_TRUE(bus_->control("list", reply).ok) << reply;
    ASSERT_EQ(add_bus_device_nodes(root()), kErrorSuccess);
  }
  static std::string Value(const std::string& key_path, const char* name) {
    RegistryKey key;
    std::string value;
    if (RegistryKey::predefined(RootKey::LocalMachine).open(key_path, kKeyRead, key) == kErrorSuccess) {
      key.get_string(name, value);
    }
    return value;
  }
  static bool ServiceInstalled(const char* name) {
    ServiceConfig config;
    return query_service(name, config) == kErrorSuccess;
  }
  static bool ClassRegistered(const char* clsid) {
    RegistryKey key;
    return RegistryKey::predefined(RootKey::ClassesRoot).open(std::string("CLSID\\") + clsid, kKeyRead, key) ==
           kErrorSuccess;
  }

  std::unique_ptr<emulator::HostClient> bus_;
};

TEST_F(BoundDevice, TheBoundScannerGetsItsValuesAndARunningHalCopyWhichItsRemovalTakesBack) {
  AttachScanner();
  PlaceInf(PackageInf());
  ASSERT_EQ(difx::add_driver_package(kInf, true), kErrorSuccess);

  std::vector<DeviceInterface> devices;
  ASSERT_EQ(present_device_interfaces(root(), kImagingClassGuid, devices), kErrorSuccess);
  ASSERT_EQ(devices.size(), 1u);
  const DeviceInterface& scanner = devices[0];
  const std::string key = driver_key_path(scanner);
  EXPECT_EQ(Value(key, "HAL_MODEL"), "DUNE9X");
  EXPECT_EQ(Value(key, "TWAIN_DS_PATH"), "C:\\Windows\\twain_32\\Kestrelon\\DUNE9X.ds");
  EXPECT_EQ(Value(key, "HAL_PATH"), kCopy);
  EXPECT_EQ(Value(key, "FriendlyName"), "Kestrelon Duneskipper 9X");
  EXPECT_EQ(Value(key, "Vendor"), "Kestrelon");
  EXPECT_EQ(Value(key, "SymbolicName"), scanner.symbolic_name);
  EXPECT_EQ(Value(key, "DeviceInstanceID"), scanner.instance_id);
  // What the copy's own registration wrote.
  EXPECT_EQ(Value(key, "HAL_CLSID"), kHalClass);
  EXPECT_TRUE(ClassRegistered(kHalClass));
  ServiceStatus status;
  ASSERT_EQ(wait_for_service_state(kService, kServiceRunning, 30000, status), kErrorSuccess);
  EXPECT_TRUE(fs::exists(Host(kCopy)));

  ASSERT_EQ(remove_device(root(), scanner.instance_id), kErrorSuccess);
  EXPECT_FALSE(ServiceInstalled(kService));
  EXPECT_FALSE(ClassRegistered(kHalClass));
  EXPECT_FALSE(fs::exists(Host(kCopy)));
  EXPECT_TRUE(fs::exists(Host(kHal)));  // the package's own program stays
  EXPECT_EQ(installed_device_program(root(), scanner.instance_id), "");
}

TEST_F(BoundDevice, AnInfNamingNoAttachedDeviceInstallsNothing) {
  AttachScanner();
  std::string inf = PackageInf();
  for (const char* id : {"USB\\VID_E7A2&PID_04DD", "DUNE9X_DRIVER_PNP_ID"}) {
    inf.replace(inf.find(id), std::string(id).size(), "USB\\VID_1234&PID_5678");
  }
  PlaceInf(inf);
  EXPECT_EQ(difx::add_driver_package(kInf, true), kErrorNoSuchDevinst);
  std::vector<DeviceInterface> devices;
  ASSERT_EQ(present_device_interfaces(root(), kImagingClassGuid, devices), kErrorSuccess);
  EXPECT_TRUE(devices.empty());
  EXPECT_FALSE(ServiceInstalled(kService));
  EXPECT_FALSE(fs::exists(Host(kCopy)));
  EXPECT_FALSE(ClassRegistered(kHalClass));
}

}  // namespace
}  // namespace device_install
