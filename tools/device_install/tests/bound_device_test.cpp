// The device's installation the device tree does once the package's driver
// binds the attached scanner's imaging node (the root node the monitor
// makes): the device values the INF names, the per-device HAL copy
// registered as its service and started; the node's removal takes all of it
// back; the scanner's own USB node is never the package's; an INF naming no
// present device installs nothing.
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
// The copy lies beside the program it is made from; its name adds the class key index 0000 and the
// instance 0, and the service carries the same name without ".exe".
constexpr const char* kCopy = "C:\\Program Files\\Kestrelon\\DUNE9X\\DUNE9XHK_0000_0.exe";
constexpr const char* kService = "DUNE9XHK_0000_0";
constexpr const char* kHalClass = "{A4C31911-82B8-4174-AA79-307F7227F1C7}";  // instance 0's

// Provides a machine with the HAL program already installed. A test first calls AttachScanner,
// then places an INF and adds it as a driver package, and looks at the registry, services and
// files for what that did.
class BoundDevice : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    fs::create_directories(Host("C:\\Windows\\System32\\DriverStore\\FileRepository"));
    fs::create_directories(Host("C:\\Windows\\INF"));
    platform::testing::install_file(root(), DUNE9XHK_PROGRAM, kHal);
  }
  // The service runs as a process of its own and could outlive the test. The result is ignored,
  // because a test may end with no such service installed.
  void TearDown() override {
    ServiceStatus status;
    stop_service_and_wait(kService, 30000, status);
  }
  static fs::path Host(std::string_view path) { return map_windows_path(path).value(); }
  void PlaceInf(const std::string& text) {
    fs::create_directories(Host(kInf).parent_path());
    std::ofstream(Host(kInf)) << text;
  }
  // Reads the INF from the package's own folder, so the tests follow the text that is really
  // packaged.
  static std::string PackageInf() {
    std::ifstream in(PACKAGE_DIR "/DUNE9X.inf");
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The bus with its scanner attached, its nodes in the tree, and the
  // imaging node the monitor makes for it, still without a driver.
  void AttachScanner() {
    // Kept in a member, so the client lasts as long as the test. The "list" command makes sure the
    // device host is running before the nodes of its bus are added to the tree.
    bus_ = std::make_unique<emulator::HostClient>(root().run_dir(), emulator::default_host_program());
    std::string reply;
    ASSERT_TRUE(bus_->control("list", reply).ok) << reply;
    ASSERT_EQ(add_bus_device_nodes(root()), kErrorSuccess);
    // The hardware id given here is the one the package's INF names, which is how the driver finds
    // this node. The new node's instance id is stored in imaging_node_ for later comparison.
    ASSERT_EQ(create_root_device(root(), "IMAGE", kImagingClassGuid, {"DUNE9X_DRIVER_PNP_ID"}, imaging_node_),
              kErrorSuccess);
  }
  // The driver keys of the scanner's USB, disk and volume nodes.
  std::vector<std::string> BusNodeDrivers() const {
    std::vector<DeviceNode> nodes;
    list_device_nodes(root(), "", kDigcfAllClasses, nodes);
    std::vector<std::string> drivers;
    for (const DeviceNode& node : nodes) {
      // Root nodes are left out, which excludes the imaging node. Each entry joins instance id and
      // driver key, so one comparison of two lists shows a node added or lost as well as a driver
      // changed.
      if (!node.instance_id.starts_with("ROOT\\")) drivers.push_back(node.instance_id + " " + node.driver_key);
    }
    return drivers;
  }
  // A missing key or value comes back as an empty string, so a comparison with the expected text
  // fails without a separate check.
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
  std::string imaging_node_;
};

TEST_F(BoundDevice, TheBoundScannerGetsItsValuesAndARunningHalCopyWhichItsRemovalTakesBack) {
  // A failed ASSERT inside the helper only leaves the helper; this wrapper ends the test too.
  ASSERT_NO_FATAL_FAILURE(AttachScanner());
  // Taken before the package is added, to be compared with the same list afterwards.
  const std::vector<std::string> bus_nodes = BusNodeDrivers();
  PlaceInf(PackageInf());
  ASSERT_EQ(difx::add_driver_package(kInf, true), kErrorSuccess);

  std::vector<DeviceInterface> devices;
  ASSERT_EQ(present_device_interfaces(root(), kImagingClassGuid, devices), kErrorSuccess);
  // Must hold before devices[0] is used below.
  ASSERT_EQ(devices.size(), 1u);
  const DeviceInterface& scanner = devices[0];
  EXPECT_EQ(scanner.instance_id, imaging_node_);
  EXPECT_EQ(BusNodeDrivers(), bus_nodes) << "the scanner's USB device keeps its own driver";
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
  // Registration and running are separate: the service may still be starting when the package has
  // been added, so the test waits up to 30 seconds for it.
  ASSERT_EQ(wait_for_service_state(kService, kServiceRunning, 30000, status), kErrorSuccess);
  EXPECT_TRUE(fs::exists(Host(kCopy)));

  // `scanner` refers to the list fetched earlier, not to the tree, so its instance id can still be
  // used after the removal.
  ASSERT_EQ(remove_device(root(), scanner.instance_id), kErrorSuccess);
  EXPECT_FALSE(ServiceInstalled(kService));
  EXPECT_FALSE(ClassRegistered(kHalClass));
  EXPECT_FALSE(fs::exists(Host(kCopy)));
  EXPECT_TRUE(fs::exists(Host(kHal)));  // the package's own program stays
  EXPECT_EQ(installed_device_program(root(), scanner.instance_id), "");
}

TEST_F(BoundDevice, AnInfNamingNoAttachedDeviceInstallsNothing) {
  ASSERT_NO_FATAL_FAILURE(AttachScanner());
  std::string inf = PackageInf();
  // Replaces each occurrence of the id. The search starts over from the beginning each time and
  // still ends, because the new text doesn't contain the old one.
  for (std::size_t at; (at = inf.find("DUNE9X_DRIVER_PNP_ID")) != std::string::npos;) {
    inf.replace(at, std::string_view("DUNE9X_DRIVER_PNP_ID").size(), "USB\\VID_1234&PID_5678");
  }
  PlaceInf(inf);
  // The package is refused with this error although a scanner is attached, since the INF now names
  // a different id.
  EXPECT_EQ(difx::add_driver_package(kInf, true), kErrorNoSuchDevinst);
  std::vector<DeviceInterface> devices;
  ASSERT_EQ(present_device_interfaces(root(), kImagingClassGuid, devices), kErrorSuccess);
  // The imaging node from AttachScanner still has no driver, and without one it isn't listed as a
  // present imaging interface.
  EXPECT_TRUE(devices.empty());
  EXPECT_FALSE(ServiceInstalled(kService));
  EXPECT_FALSE(fs::exists(Host(kCopy)));
  EXPECT_FALSE(ClassRegistered(kHalClass));
}

}  // namespace
}  // namespace device_install
