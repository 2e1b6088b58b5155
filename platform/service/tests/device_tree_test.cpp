// Device nodes, their presence on the machine's bus, and interface paths.
#include <gtest/gtest.h>

#include "platform/devices/device_broadcast.h"
#include "platform/devices/device_tree.h"
#include "platform/machine/machine_db.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

// Checks how an interface path maps to an instance id, when an installed device node counts as
// present, and how device broadcast records are encoded and refused. Presence needs two things to
// agree: a node installed in the tree and a row in the machine database that marks the same path
// as attached. The two paths here differ just in their serial part, so one can be installed while
// the other is merely on the bus.
constexpr const char* kPath = "\\\\?\\usb#vid_e7a2&pid_04dd#SER1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
constexpr const char* kOther = "\\\\?\\usb#vid_e7a2&pid_04dd#SER2#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

TEST(DeviceTree, InstanceIdsFromInterfacePaths) {
  // A good path has the leading prefix, then three parts parted by '#', then the class GUID; the
  // parts come back upper-cased and joined by backslashes. The other rows break one rule at a time
  // (no prefix, two parts, four parts, no GUID, nothing between prefix and GUID, empty) and must
  // give an empty id.
  struct Case {
    const char* path;
    const char* instance;
  } cases[] = {
      {kPath, "USB\\VID_E7A2&PID_04DD\\SER1"},
      {"\\\\?\\usb#vid_e7a2&pid_04dd#6&emu&0&2#{6bdd1fc6-810f-11d0-bec7-08002be2092f}", "USB\\VID_E7A2&PID_04DD\\6&EMU&0&2"},
      {"usb#vid_e7a2&pid_04dd#SER1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}", ""},
      {"\\\\?\\usb#vid_e7a2&pid_04dd#{6bdd1fc6-810f-11d0-bec7-08002be2092f}", ""},
      {"\\\\?\\usb#vid_e7a2&pid_04dd#a#b#{6bdd1fc6-810f-11d0-bec7-08002be2092f}", ""},
      {"\\\\?\\usb#vid_e7a2&pid_04dd#SER1", ""},
      {"\\\\?\\#{6bdd1fc6-810f-11d0-bec7-08002be2092f}", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(instance_id_of(c.path), c.instance) << c.path;
}

class DeviceTreeOnBus : public testing::MachineRootTest {
 protected:
  void bus(int handle, const char* path, bool attached) {
    MachineDb db(root());
    db.exec(
        "CREATE TABLE IF NOT EXISTS emulated_usb_devices (handle INTEGER PRIMARY KEY, vendor_id INTEGER NOT NULL,"
        " product_id INTEGER NOT NULL, serial TEXT NOT NULL, mute INTEGER NOT NULL, attached INTEGER NOT NULL,"
        " generation INTEGER NOT NULL, interface_path TEXT NOT NULL)");
    // 59298 and 1245 are 0xE7A2 and 0x04DD, the vid and pid in the paths above. The handle is the
    // primary key, so a second call with the same handle replaces its row, which is how a test
    // detaches a device.
    auto row = db.prepare("INSERT OR REPLACE INTO emulated_usb_devices VALUES (?, 59298, 1245, '', 0, ?, 1, ?)");
    row.bind(1, handle).bind(2, attached ? 1 : 0).bind(3, path);
    row.step();
  }
  std::vector<DeviceInterface> present() {
    std::vector<DeviceInterface> out;
    // EXPECT and not ASSERT, because gtest's fatal assertions cannot be used in a function that
    // returns a value.
    EXPECT_EQ(present_device_interfaces(root(), kImagingClassGuid, out), kErrorSuccess);
    return out;
  }
};

TEST_F(DeviceTreeOnBus, InstalledNodesArePresentWhileTheirDeviceIsAttached) {
  EXPECT_TRUE(present().empty());  // no tree, no bus
  ASSERT_EQ(install_device_node(root(), kPath, "{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0003"), kErrorSuccess);
  // The node is installed, but no bus row backs it yet.
  EXPECT_TRUE(present().empty());
  bus(1, kPath, true);
  bus(2, kOther, true);  // attached, but never installed: no node
  std::vector<DeviceInterface> devices = present();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].symbolic_name, kPath);
  EXPECT_EQ(devices[0].instance_id, "USB\\VID_E7A2&PID_04DD\\SER1");
  EXPECT_EQ(driver_key_path(devices[0]),
            "SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0003");
  // Just the attached flag changes; the node stays installed, so its absence from the list comes
  // from the bus alone.
  bus(1, kPath, false);
  EXPECT_TRUE(present().empty());
  std::vector<DeviceInterface> other_class;
  EXPECT_EQ(present_device_interfaces(root(), "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", other_class), kErrorSuccess);
  EXPECT_TRUE(other_class.empty());
  // The id is given in lower case, so removal must ignore case; the repeat shows that the first
  // call really took the node away.
  EXPECT_EQ(remove_device_node(root(), "usb\\vid_e7a2&pid_04dd\\ser1"), kErrorSuccess);
  EXPECT_EQ(remove_device_node(root(), "usb\\vid_e7a2&pid_04dd\\ser1"), kErrorFileNotFound);
  EXPECT_EQ(install_device_node(root(), "not a path", "x"), kErrorInvalidParameter);
}

TEST(DeviceBroadcast, RecordsRoundTripAndMalformedOnesAreRefused) {
  constexpr GUID kClass = guid("{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}");
  std::vector<std::uint8_t> record = encode_device_broadcast(kClass, kPath);
  std::optional<DeviceBroadcast> back = decode_device_broadcast(record);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->class_guid, kClass);
  EXPECT_EQ(back->name, kPath);

  // The record with its closing NUL replaced by a letter.
  std::vector<std::uint8_t> unterminated(record.begin(), record.end() - 1);
  unterminated.push_back(0x78);
  std::vector<std::uint8_t> inner_nul = record;
  // A NUL inside the name, while the closing one is still in place.
  inner_nul[kDeviceBroadcastHeader + 2] = 0;
  std::vector<std::uint8_t> wrong_size = record;
  // Flipping the lowest bit puts the size field off by one from the real length.
  wrong_size[0] ^= 1;
  std::vector<std::uint8_t> short_one(record.begin(), record.begin() + 8);
  std::vector<std::uint8_t> no_name(record.begin(), record.begin() + kDeviceBroadcastHeader);
  // The size field is set to the shortened length, so the record is refused for its missing name
  // and not for a wrong size.
  no_name[0] = static_cast<std::uint8_t>(kDeviceBroadcastHeader);
  for (const auto& bad : {unterminated, inner_nul, wrong_size, short_one, no_name}) {
    EXPECT_FALSE(decode_device_broadcast(bad));
  }
  // Little-endian size 12, equal to the byte count, then device type 2: a type without a name is
  // accepted and its name stays empty.
  std::vector<std::uint8_t> volume = {12, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
  std::optional<DeviceBroadcast> other = decode_device_broadcast(volume);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->device_type, 2u);
  EXPECT_TRUE(other->name.empty());
}

}  // namespace
}  // namespace platform
