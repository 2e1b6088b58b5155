// The driver update for a hardware id: an INF whose models name the id binds
// every node of it and publishes the INF the driver keys name; one that does
// not name the id binds nothing and says why.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/device_setup.h"
#include "platform/devices/device_tree.h"
#include "platform/devices/oem_inf.h"
#include "platform/files/path_mapping.h"
#include "platform/newdev/driver_update.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/registry_store.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

// Runs the driver update against a temporary machine with one image device node that carries the
// hardware id. Each test writes an INF at the mapped Windows path, calls the update and reads the
// outcome back from the device tree, the published INFs and, after a success, the node's driver
// key. The fixture creates the folder and the node first, since the INF is written into that
// folder and the update looks for nodes with the id.
constexpr const char* kImage = "{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
constexpr const char* kId = "DUNE9X_DRIVER_PNP_ID";
constexpr const char* kInf = "C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\Drivers\\DUNE9X.inf";

// The models lines go straight under the platform's models section, so an empty string leaves that
// section without any device. Each line has to bring its own line end, or [Strings] would run into
// it.
std::string InfText(const std::string& models) {
  return "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Image\r\nClassGUID={6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\r\n"
         "[Manufacturer]\r\n%Mfg%=Kestrelon,NTamd64\r\n[Kestrelon.NTamd64]\r\n" +
         models + "[Strings]\r\nMfg=\"Kestrelon\"\r\nHAL_MODEL=\"DUNE9X\"\r\nUSBDeviceDesc=\"Kestrelon Duneskipper 9X\"\r\n";
}

class DriverUpdate : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(create_windows_directories("C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\Drivers", root()), kErrorSuccess);
    ASSERT_EQ(create_root_device(root(), "IMAGE", kImage, {kId}, node_), kErrorSuccess);
  }
  void WriteInf(const std::string& text) {
    std::ofstream(map_windows_path(kInf, root()).value(), std::ios::binary) << text;
  }
  // An unbound node gives an empty key. Any count of nodes other than one gives "?", which cannot
  // pass for an unbound node.
  std::string DriverKey() const {
    std::vector<DeviceNode> nodes;
    EXPECT_EQ(find_devices_by_hardware_id(root(), kId, nodes), kErrorSuccess);
    return nodes.size() == 1 ? nodes[0].driver_key : std::string("?");
  }
  std::string node_;
};

struct RefusedInf {
  const char* name;
  const char* models;
  Win32Error error;
};

TEST_F(DriverUpdate, AnInfThatDoesNotNameTheDeviceInstallsNothing) {
  for (const RefusedInf& refused :
       {RefusedInf{"other devices only", "%USBDeviceDesc%=DUNE9X.Install,USB\\VID_E7A2&PID_0001\r\n",
                   kErrorNoCompatDrivers},
        RefusedInf{"no device at all", "", kErrorInfNamesNoDevice}}) {
    // Opening the stream truncates the file, so the second INF replaces the first.
    WriteInf(InfText(refused.models));
    // Starts true so that the check below fails unless the call itself clears it.
    bool reboot = true;
    EXPECT_EQ(update_driver_for_hardware_id(root(), kId, kInf, reboot), refused.error) << refused.name;
    EXPECT_FALSE(reboot) << refused.name;
    EXPECT_EQ(DriverKey(), "") << refused.name;
    std::string published;
    EXPECT_EQ(find_published_inf(root(), kInf, published), kErrorFileNotFound) << refused.name;
  }
}

TEST_F(DriverUpdate, TheBoundNodesKeyNamesThePublishedInf) {
  WriteInf(InfText("%USBDeviceDesc%=DUNE9X.Install,DUNE9X_DRIVER_PNP_ID\r\n"));
  bool reboot = true;
  ASSERT_EQ(update_driver_for_hardware_id(root(), kId, kInf, reboot), kErrorSuccess);
  const std::string driver_key = DriverKey();
  ASSERT_FALSE(driver_key.empty());
  RegistryKey key;
  ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine, std::make_shared<RegistryStore>(root()))
                .open(std::string(kClassKeyRoot) + driver_key, kKeyRead, key),
            kErrorSuccess);
  // The published name is looked up, so the test does not depend on the number the INF was given.
  std::string published;
  ASSERT_EQ(find_published_inf(root(), kInf, published), kErrorSuccess);
  // InfSection and DriverDesc both come from the models line: the text between '=' and the comma,
  // and %USBDeviceDesc% as [Strings] defines it.
  for (const auto& [name, value] : {std::pair<const char*, std::string>{"InfPath", published},
                                    {"InfSection", "DUNE9X.Install"},
                                    {"DriverDesc", "Kestrelon Duneskipper 9X"},
                                    {"HAL_MODEL", "DUNE9X"},
                                    {"DeviceInstanceID", node_}}) {
    std::string read;
    EXPECT_EQ(key.get_string(name, read), kErrorSuccess) << name;
    EXPECT_EQ(read, value) << name;
  }
}

}  // namespace
}  // namespace platform
