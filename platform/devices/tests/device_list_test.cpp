// Device lists by interface and setup class, present or not, with the
// details a device installation seeds.
#include <gtest/gtest.h>

#include "platform/devices/device_list.h"
#include "platform/devices/device_tree.h"
#include "platform/machine/machine_db.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

// Checks which device nodes come back for a class GUID and a set of flags, and what each node
// reports about itself. The tests put nodes into the root of a test machine, either seeded with
// their details or installed with just a path and a driver key, and read them back through the
// list helper. Whether the USB node is there depends on a row in the emulated bus table, so the
// same stored node gives other answers once that row is written or changed.
constexpr const char* kImage = "{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
constexpr const char* kRootNode = "\\\\?\\root#image#0000#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
constexpr const char* kUsbNode = "\\\\?\\usb#vid_e7a2&pid_04dd#SER1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
constexpr const char* kDiskNode = "\\\\?\\usbstor#disk&ven_x#SER1&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

SeededNode node(std::string path, std::string key, std::vector<std::string> hardware_ids) {
  SeededNode seeded;
  seeded.interface_path = std::move(path);
  seeded.driver_key = std::move(key);
  seeded.hardware_ids = std::move(hardware_ids);
  return seeded;
}

class DeviceList : public testing::MachineRootTest {
 protected:
  // An ASSERT macro needs a function that returns void, so a failed call is only recorded here and
  // the test goes on with whatever is in out.
  std::vector<DeviceNode> list(const char* guid, std::uint32_t flags) {
    std::vector<DeviceNode> out;
    EXPECT_EQ(list_device_nodes(root(), guid, flags, out), kErrorSuccess);
    return out;
  }
  static std::vector<std::string> ids(const std::vector<DeviceNode>& nodes) {
    std::vector<std::string> out;
    for (const DeviceNode& node : nodes) out.push_back(node.instance_id);
    return out;
  }
  void attach(const char* path, bool attached) {
    MachineDb db(root());
    db.exec(
        "CREATE TABLE IF NOT EXISTS emulated_usb_devices (handle INTEGER PRIMARY KEY, vendor_id INTEGER NOT NULL,"
        " product_id INTEGER NOT NULL, serial TEXT NOT NULL, mute INTEGER NOT NULL, attached INTEGER NOT NULL,"
        " generation INTEGER NOT NULL, interface_path TEXT NOT NULL)");
    // 59298 and 1245 are 0xE7A2 and 0x04DD, the vid and pid in kUsbNode. The handle is the primary
    // key and stays 1, so a second call replaces the row and flips the attachment instead of
    // adding another device.
    auto row = db.prepare("INSERT OR REPLACE INTO emulated_usb_devices VALUES (1, 59298, 1245, '', 0, ?, 1, ?)");
    row.bind(1, attached ? 1 : 0).bind(2, path);
    row.step();
  }
};

TEST_F(DeviceList, AMachineWithoutATreeListsNothing) {
  // The helper also expects success, so a missing tree has to be an empty result and not an error.
  EXPECT_TRUE(list(kImage, kDigcfDeviceInterface).empty());
  EXPECT_TRUE(list(kImage, 0).empty());
}

TEST_F(DeviceList, NodesByClassPresentOrNot) {
  ASSERT_EQ(seed_device_node(root(), node(kRootNode, std::string(kImage) + "\\0000", {"DUNE9X_DRIVER_PNP_ID", "OTHER"})),
            kErrorSuccess);
  SeededNode disabled = node(kUsbNode, std::string(kImage) + "\\0001", {"USB\\VID_E7A2&PID_04DD&REV_0100"});
  disabled.present = false;  // follows the bus
  disabled.enabled = false;
  ASSERT_EQ(seed_device_node(root(), disabled), kErrorSuccess);
  // The disk's setup class differs from the interface class at the end of its path. It must be
  // found under each of them with the matching flag, and under neither reading of kImage.
  SeededNode disk = node(kDiskNode, "{4d36e967-e325-11ce-bfc1-08002be10318}\\0002", {"USBSTOR\\DiskX"});
  disk.setup_class = "{4d36e967-e325-11ce-bfc1-08002be10318}";
  ASSERT_EQ(seed_device_node(root(), disk), kErrorSuccess);

  struct Case {
    const char* name;
    const char* guid;
    std::uint32_t flags;
    std::vector<std::string> expected;
  } cases[] = {
      {"interface, present or not", kImage, kDigcfDeviceInterface, {"ROOT\\IMAGE\\0000", "USB\\VID_E7A2&PID_04DD\\SER1"}},
      {"interface, present and enabled", kImage, kDigcfDeviceInterface | kDigcfPresent, {"ROOT\\IMAGE\\0000"}},
      {"setup class", kImage, 0, {"ROOT\\IMAGE\\0000", "USB\\VID_E7A2&PID_04DD\\SER1"}},
      {"disk setup class", "{4D36E967-E325-11CE-BFC1-08002BE10318}", 0, {"USBSTOR\\DISK&VEN_X\\SER1&0"}},
      {"disk interface class", "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", kDigcfDeviceInterface,
       {"USBSTOR\\DISK&VEN_X\\SER1&0"}},
      {"unknown class", "{00000000-0000-0000-0000-000000000000}", 0, {}},
  };
  // The expected ids stand in seeding order. They come from the interface paths: root#image#0000
  // is upper-cased and its # signs become backslashes, which gives ROOT\IMAGE\0000. The disk setup
  // class is asked for in upper case but was seeded in lower case, so GUIDs must compare without
  // regard to case.
  for (const Case& c : cases) EXPECT_EQ(ids(list(c.guid, c.flags)), c.expected) << c.name;

  std::vector<DeviceNode> nodes = list(kImage, kDigcfDeviceInterface);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].hardware_ids, (std::vector<std::string>{"DUNE9X_DRIVER_PNP_ID", "OTHER"}));
  EXPECT_EQ(nodes[0].driver_key, std::string(kImage) + "\\0000");
  EXPECT_TRUE(nodes[0].present && nodes[0].started);
  EXPECT_FALSE(nodes[1].present || nodes[1].started);

  // The bus attaches the USB device: present, yet not started while disabled.
  attach(kUsbNode, true);
  nodes = list(kImage, kDigcfDeviceInterface);
  EXPECT_TRUE(nodes[1].present);
  EXPECT_FALSE(nodes[1].started);
}

TEST_F(DeviceList, NodesOfTheTreeWithoutDetailsFollowTheBus) {
  ASSERT_EQ(install_device_node(root(), kUsbNode, std::string(kImage) + "\\0004"), kErrorSuccess);
  std::vector<DeviceNode> nodes = list(kImage, kDigcfDeviceInterface);
  ASSERT_EQ(nodes.size(), 1u);
  // No hardware ids were given at installation, so they are derived from the path:
  // usb#vid_e7a2&pid_04dd becomes USB\VID_E7A2&PID_04DD.
  EXPECT_EQ(nodes[0].hardware_ids, std::vector<std::string>{"USB\\VID_E7A2&PID_04DD"});
  // No bus row has been written yet, which counts as not attached.
  EXPECT_FALSE(nodes[0].started);
  attach(kUsbNode, true);
  EXPECT_TRUE(list(kImage, kDigcfDeviceInterface)[0].started);
  attach(kUsbNode, false);
  EXPECT_TRUE(list(kImage, kDigcfDeviceInterface | kDigcfPresent).empty());
}

TEST_F(DeviceList, MalformedSeedsChangeNothing) {
  const SeededNode bad[] = {
      node("not a path", "x\\0000", {"A"}),
      node(kRootNode, "", {"A"}),
      node(kRootNode, "x\\0000", {"A\nB"}),
      node(kRootNode, "x\\0000", {""}),
  };
  // Only failure is required, not a particular code, since the seeds break different rules: the
  // path form, the missing driver key, a line break in an id and an empty id.
  for (const SeededNode& seeded : bad) EXPECT_NE(seed_device_node(root(), seeded), kErrorSuccess);
  EXPECT_TRUE(list(kImage, kDigcfDeviceInterface).empty());
}

}  // namespace
}  // namespace platform
