// A machine with imaging devices as earlier installations left them, the
// model INFs of two scanners, and the trace log folder.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/devices/device_list.h"
#include "platform/devices/device_setup.h"
#include "platform/devices/device_tree.h"
#include "platform/devices/oem_inf.h"
#include "platform/files/path_mapping.h"
#include "platform/registry/registry_key.h"
#include "platform/testing/temp_machine_root.h"

namespace installer::testing {

// Gives device tests a simulated machine to fill and inspect. SetUp makes the log folder, Write
// and AddImagingDevice put files and installed devices in place, and ImagingDevices, Exists and
// Log read back what the tested code left. An installed device is a seeded node plus a registry
// key, tied together by this class GUID and a four-digit number.
inline constexpr const char* kImageClass = "{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

inline std::string ModelInf(const std::string& model, const std::string& description, const std::string& isis) {
  // The isis text goes in directly before [Strings], so unless it is empty it must end with its
  // own line break; otherwise that header would join its last line.
  return "[Version]\nSignature=\"$Windows NT$\"\nClass=Image\nClassGuid={6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\n"
         "[Manufacturer]\n%Mfg%=Kestrelon,NTamd64\n"
         "[Kestrelon.NTamd64]\n%USBDeviceDesc%=" + model + ".Scanner," + model + "_DRIVER_PNP_ID\n"
         "[KesFolder.ISIS]\n" + isis +
         "[Strings]\nMfg=\"Kestrelon\"\nHAL_MODEL=\"" + model + "\"\nUSBDeviceDesc=\"" + description + "\"\n";
}

class DeviceTest : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override { ASSERT_EQ(platform::create_windows_directories("C:\\Log", root()), 0u); }

  std::filesystem::path Host(std::string_view path) const { return platform::map_windows_path(path, root()).host(); }
  void Write(std::string_view path, std::string_view text) const {
    std::filesystem::create_directories(Host(path).parent_path());
    std::ofstream(Host(path), std::ios::binary) << text;
  }
  bool Exists(std::string_view path) const {
    std::error_code ec;
    // symlink_status does not follow links, so a link counts as existing even when its target is
    // gone.
    return std::filesystem::exists(std::filesystem::symlink_status(Host(path), ec));
  }
  std::string Log() const {
    std::ifstream in(Host("C:\\Log\\DifXActions.log"));
    // A log that was never written reads as an empty string, so a search in it simply finds
    // nothing.
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // An installed imaging device: root node number `n`, its description, its
  // driver key naming its model and its published INF (from `inf`, if given).
  std::string AddImagingDevice(int n, const std::string& description, const std::string& model,
                               const std::string& inf = "") {
    char number[8];
    // The number is padded to four digits: 7 becomes 0007, giving a driver key that ends in \0007
    // and an interface path with #0007# in it.
    std::snprintf(number, sizeof number, "%04d", n);
    platform::SeededNode node;
    node.interface_path = std::string("\\\\?\\root#image#") + number + "#" + kImageClass;
    node.driver_key = std::string(kImageClass) + "\\" + number;
    node.hardware_ids = {model + "_DRIVER_PNP_ID"};
    node.description = description;
    EXPECT_EQ(platform::seed_device_node(root(), node), 0u);
    platform::RegistryKey key;
    // The key is created in the 64-bit registry view under the node's own driver key, which is the
    // link from the device to its HAL_MODEL and InfPath values.
    EXPECT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .create(std::string(platform::kClassKeyRoot) + node.driver_key,
                          platform::kKeyAllAccess | platform::kKeyWow64_64Key, key),
              0u);
    key.set_string("HAL_MODEL", model);
    if (!inf.empty()) {
      std::string published;
      EXPECT_EQ(platform::publish_oem_inf(root(), inf, published), 0u);
      key.set_string("InfPath", published);
    }
    // This is the kind of ID that ImagingDevices lists, so a test can compare the two directly.
    return platform::instance_id_of(node.interface_path);
  }

  std::vector<std::string> ImagingDevices() const {
    std::vector<platform::DeviceNode> nodes;
    platform::list_device_nodes(root(), kImageClass, platform::kDigcfDeviceInterface, nodes);
    std::vector<std::string> ids;
    for (const platform::DeviceNode& node : nodes) ids.push_back(node.instance_id);
    return ids;
  }
};

}  // namespace installer::testing
