// The nodes a scanner on the bus brings: ids with and without serial number,
// two scanners, presence following attachment, nodes put back after removal.
#include <gtest/gtest.h>

#include "platform/devices/device_list.h"
#include "platform/devices/device_setup.h"
#include "platform/devices/device_tree.h"
#include "platform/devices/scanner_nodes.h"
#include "platform/machine/machine_db.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

// Checks the nodes that an emulated scanner brings with it: a USB node, a disk and a volume, whose
// ids are derived from the USB interface path. The first test covers that derivation alone,
// without a machine. The others write bus rows, have the nodes added to the tree and read them
// back. Presence is taken from the bus row at each listing, while a removed node returns only
// through a re-enumeration.
constexpr const char* kSer1 = "\\\\?\\usb#vid_e7a2&pid_04dd#SER1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
constexpr const char* kGenerated = "\\\\?\\usb#vid_e7a2&pid_04dd#6&emu&0&2#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
constexpr const char* kDisk1 = "USBSTOR\\DISK&VEN_KESTRELN&PROD_DUNESKIPPER_9X&REV_1.00\\SER1&0";
// The disk id for kGenerated: the middle part 6&emu&0&2 is upper-cased, its leading 6 becomes 7,
// and &0 is appended. A real serial number such as SER1 just gets the &0.
constexpr const char* kDisk2 = "USBSTOR\\DISK&VEN_KESTRELN&PROD_DUNESKIPPER_9X&REV_1.00\\7&EMU&0&2&0";

TEST(ScannerNodeIds, WithAndWithoutSerialNumber) {
  ScannerNodeIds ids = scanner_node_ids(kSer1);
  EXPECT_EQ(ids.usb, "USB\\VID_E7A2&PID_04DD\\SER1");
  EXPECT_EQ(ids.disk, kDisk1);
  EXPECT_EQ(ids.disk_interface,
            "\\\\?\\usbstor#disk&ven_kestreln&prod_duneskipper_9x&rev_1.00#SER1&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
  EXPECT_EQ(instance_id_of(ids.disk_interface), kDisk1);
  EXPECT_EQ(ids.volume,
            "STORAGE\\VOLUME\\_??_USBSTOR#DISK&VEN_KESTRELN&PROD_DUNESKIPPER_9X&REV_1.00#SER1&0#"
            "{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}");
  EXPECT_EQ(scanner_node_ids(kGenerated).disk, kDisk2);
  // Another vendor and product still gives a USB id, but no disk or volume.
  ids = scanner_node_ids("\\\\?\\usb#vid_1234&pid_0001#X#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
  EXPECT_EQ(ids.usb, "USB\\VID_1234&PID_0001\\X");
  EXPECT_TRUE(ids.disk.empty() && ids.volume.empty());
  EXPECT_TRUE(scanner_node_ids("garbage").usb.empty());
  // The path is well formed, but its first part is hid and not usb, so no id is made.
  EXPECT_TRUE(scanner_node_ids("\\\\?\\hid#vid_e7a2&pid_04dd#X#{6bdd1fc6-810f-11d0-bec7-08002be2092f}").usb.empty());
}

class ScannerNodes : public testing::MachineRootTest {
 protected:
  void bus(int handle, const char* path, bool attached, int generation) {
    MachineDb db(root());
    db.exec(
        "CREATE TABLE IF NOT EXISTS emulated_usb_devices (handle INTEGER PRIMARY KEY, vendor_id INTEGER NOT NULL,"
        " product_id INTEGER NOT NULL, serial TEXT NOT NULL, mute INTEGER NOT NULL, attached INTEGER NOT NULL,"
        " generation INTEGER NOT NULL, interface_path TEXT NOT NULL)");
    auto row = db.prepare("INSERT OR REPLACE INTO emulated_usb_devices VALUES (?, 59298, 1245, '', 0, ?, ?, ?)");
    // The handle tells the scanners apart: writing the same one again replaces that scanner's row.
    // The serial column stays empty even for kSer1, so the SER1 in the ids must come from the
    // interface path.
    row.bind(1, handle).bind(2, attached ? 1 : 0).bind(3, generation).bind(4, path);
    row.step();
  }
  std::vector<std::string> disks(std::uint32_t flags) {
    std::vector<DeviceNode> nodes;
    EXPECT_EQ(list_device_nodes(root(), kDiskInterfaceClass, kDigcfDeviceInterface | flags, nodes), kErrorSuccess);
    std::vector<std::string> out;
    for (const DeviceNode& node : nodes) out.push_back(node.instance_id);
    return out;
  }
};

TEST_F(ScannerNodes, TwoScannersFollowTheirAttachment) {
  bus(1, kSer1, true, 1);
  bus(2, kGenerated, true, 1);
  ASSERT_EQ(add_bus_device_nodes(root()), kErrorSuccess);
  ASSERT_EQ(add_bus_device_nodes(root()), kErrorSuccess);  // nothing twice
  EXPECT_EQ(disks(kDigcfPresent), (std::vector<std::string>{kDisk1, kDisk2}));
  std::vector<DeviceNode> all;
  ASSERT_EQ(list_device_nodes(root(), "", kDigcfAllClasses, all), kErrorSuccess);
  // Two scanners with a USB, a disk and a volume node each, 2 * 3 = 6; the repeated call added
  // nothing.
  EXPECT_EQ(all.size(), 6u);
  std::vector<DeviceInterface> present;
  ASSERT_EQ(present_device_interfaces(root(), kDiskInterfaceClass, present), kErrorSuccess);
  ASSERT_EQ(present.size(), 2u);
  EXPECT_EQ(present[0].plug_generation, 1u);

  // Detached: kept, absent. Attached again: present in a new generation.
  bus(1, kSer1, false, 1);
  EXPECT_EQ(disks(kDigcfPresent), std::vector<std::string>{kDisk2});
  EXPECT_EQ(disks(0), (std::vector<std::string>{kDisk1, kDisk2}));
  // Only the bus row changes. The nodes stayed in the tree while detached, so they need no second
  // add, and the new generation reaches the disk interface from the row.
  bus(1, kSer1, true, 2);
  ASSERT_EQ(present_device_interfaces(root(), kDiskInterfaceClass, present), kErrorSuccess);
  ASSERT_EQ(present.size(), 2u);
  EXPECT_EQ(present[0].plug_generation, 2u);

  // Removed while attached: back at the next re-enumeration, not before.
  ASSERT_EQ(remove_device(root(), kDisk1), kErrorSuccess);
  EXPECT_EQ(disks(kDigcfPresent), std::vector<std::string>{kDisk2});
  ASSERT_EQ(reenumerate_devices(root()), kErrorSuccess);
  // The order shows that the disk was made anew: it now comes after the second scanner's disk, at
  // the end of the list.
  EXPECT_EQ(disks(kDigcfPresent), (std::vector<std::string>{kDisk2, kDisk1}));
}

TEST_F(ScannerNodes, ADriverlessUsbNodeTakesItsDriversClass) {
  bus(1, kSer1, true, 1);
  ASSERT_EQ(add_bus_device_nodes(root()), kErrorSuccess);
  std::vector<DeviceNode> found;
  ASSERT_EQ(find_devices_by_hardware_id(root(), "USB\\VID_E7A2&PID_04DD", found), kErrorSuccess);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].present);
  EXPECT_TRUE(found[0].setup_class.empty());
  std::string key;
  // Neither the node nor the binding names a setup class, so there is no class to make a driver
  // key under. The refusal leaves the node usable, and the next call, which supplies the class,
  // succeeds.
  EXPECT_EQ(bind_driver(root(), found[0].instance_id, {}, key), kErrorInvalidParameter);
  ASSERT_EQ(bind_driver(root(), found[0].instance_id, {"", "Scanner", std::string(kImagingClassGuid)}, key),
            kErrorSuccess);
  std::vector<DeviceNode> imaging;
  ASSERT_EQ(list_device_nodes(root(), kImagingClassGuid, kDigcfDeviceInterface | kDigcfPresent, imaging), kErrorSuccess);
  ASSERT_EQ(imaging.size(), 1u);
  // The bound node keeps the interface path that the bus gave it, including the upper-case serial
  // number, instead of one rebuilt from its id.
  EXPECT_EQ(imaging[0].interface_path, kSer1);
}

}  // namespace
}  // namespace platform
