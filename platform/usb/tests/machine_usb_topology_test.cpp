// The emulated bus seen as a USB tree: ports in slot order, descriptors,
// driver keys from the imaging class's keys.
#include <gtest/gtest.h>

#include "platform/machine/machine_db.h"
#include "platform/registry/registry_key.h"
#include "platform/testing/temp_machine_root.h"
#include "platform/usb/usb_topology.h"

namespace platform::usb {
namespace {

constexpr const char* kFirstPath = "\\\\?\\usb#vid_e7a2&pid_04dd#D9XEMU00001#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
// Belongs to the device without a serial, so another instance id stands where the first path has
// the serial.
constexpr const char* kThirdPath = "\\\\?\\usb#vid_e7a2&pid_04dd#6&emu&0&3#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

// Fills a temporary machine with a bus table and imaging-class keys. Both have to be in place
// before a test reads from them: the table before the topology is opened, the keys before
// DriverKeyName() is called.
class MachineUsbTopologyTest : public testing::MachineRootTest {
 protected:
  // The bus as the emulator's host publishes it.
  void Publish() {
    MachineDb db(root());
    db.exec(
        "CREATE TABLE emulated_usb_devices (handle INTEGER PRIMARY KEY, vendor_id INTEGER NOT NULL,"
        " product_id INTEGER NOT NULL, serial TEXT NOT NULL, mute INTEGER NOT NULL, attached INTEGER NOT NULL,"
        " generation INTEGER NOT NULL, interface_path TEXT NOT NULL)");
    // 59298 is 0xE7A2 and 1245 is 0x04DD, the same ids as in the path. After the serial come mute,
    // attached and generation.
    db.exec(std::string("INSERT INTO emulated_usb_devices VALUES (1, 59298, 1245, 'D9XEMU00001', 0, 1, 1, '") +
            kFirstPath + "')");
    // Attached is 0 here, so this row must leave port 2 empty and keep the third device on port 3.
    db.exec(
        "INSERT INTO emulated_usb_devices VALUES (2, 59298, 1245, 'D9XEMU00002', 0, 0, 1, "
        "'\\\\?\\usb#vid_e7a2&pid_04dd#D9XEMU00002#{6bdd1fc6-810f-11d0-bec7-08002be2092f}')");
    db.exec(std::string("INSERT INTO emulated_usb_devices VALUES (3, 59298, 1245, '', 0, 1, 1, '") + kThirdPath +
            "')");
  }
  void InstallDeviceKey(const std::string& index, const std::string& symbolic_name) {
    RegistryKey key;
    // The class id is in upper case here while the topology opens it in lower case, so the lookup
    // depends on key names matching without case.
    ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine)
                  .create("SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\" + index,
                          kKeyAllAccess, key),
              kErrorSuccess);
    ASSERT_EQ(key.set_string("SymbolicName", symbolic_name), kErrorSuccess);
  }
};

TEST_F(MachineUsbTopologyTest, AnEmptyMachineHasAControllerWithNothingOnIt) {
  auto topology = open_machine_usb_topology(root());
  std::optional<std::string> hub = topology->RootHubName(0);
  ASSERT_TRUE(hub);
  EXPECT_FALSE(topology->RootHubName(1));
  // The minimum port count, as there is no bus table at all.
  ASSERT_EQ(topology->HubPortCount(*hub), 4);
  for (std::uint32_t port = 1; port <= 4; ++port) {
    std::optional<PortConnection> connection = topology->ConnectionInformationEx(*hub, port);
    ASSERT_TRUE(connection);
    EXPECT_FALSE(connection->connected);
  }
  // One past the last port gives no answer, unlike an empty port, which reports itself
  // unconnected.
  EXPECT_FALSE(topology->ConnectionInformationEx(*hub, 5));
  EXPECT_FALSE(topology->HubPortCount("USB#OTHER"));
}

TEST_F(MachineUsbTopologyTest, DevicesSitOnThePortsOfTheirSlots) {
  Publish();
  // A key for some other device comes first, so the search has to go past it.
  // ASSERT_NO_FATAL_FAILURE is needed because a failed ASSERT in the helper returns only from the
  // helper.
  ASSERT_NO_FATAL_FAILURE(InstallDeviceKey("0000", "\\\\?\\other#device"));
  // The same path as kFirstPath in upper case, which must still match. The subkey is 0003 while
  // the device sits on port 1, so a driver key built from the port number would fail.
  ASSERT_NO_FATAL_FAILURE(InstallDeviceKey("0003", "\\\\?\\USB#VID_E7A2&PID_04DD#D9XEMU00001#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}"));
  auto topology = open_machine_usb_topology(root());
  const std::string hub = *topology->RootHubName(0);

  std::optional<PortConnection> first = topology->ConnectionInformationEx(hub, 1);
  ASSERT_TRUE(first && first->connected);
  EXPECT_FALSE(first->is_hub);
  ASSERT_EQ(first->device_descriptor.size(), 18u);
  EXPECT_EQ(first->device_descriptor[8], 0xA2);
  EXPECT_EQ(first->device_descriptor[9], 0xE7);
  EXPECT_EQ(first->device_descriptor[10], 0xDD);
  EXPECT_EQ(first->device_descriptor[11], 0x04);
  // Byte 16 is the index of the serial string; the request for the serial below uses it.
  EXPECT_NE(first->device_descriptor[16], 0) << "a serial string";
  EXPECT_EQ(topology->DriverKeyName(hub, 1), "{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0003");

  EXPECT_FALSE(topology->ConnectionInformationEx(hub, 2)->connected) << "detached";
  // Goes through the older call, which has to give the same kind of answer as the extended one.
  std::optional<PortConnection> third = topology->ConnectionInformation(hub, 3);
  ASSERT_TRUE(third && third->connected);
  EXPECT_EQ(third->device_descriptor[16], 0) << "no serial string";
  EXPECT_FALSE(topology->DriverKeyName(hub, 3)) << "no device key names it";

  // Type 3 with index 0 asks for the language list; 09 04 is 0x0409 with its low byte first.
  std::optional<std::vector<std::uint8_t>> languages = topology->Descriptor(hub, 1, 0x0300, 0, 255);
  EXPECT_EQ(languages, (std::vector<std::uint8_t>{4, 3, 0x09, 0x04}));
  std::optional<std::vector<std::uint8_t>> serial =
      topology->Descriptor(hub, 1, static_cast<std::uint16_t>(0x0300 | first->device_descriptor[16]), 0x0409, 255);
  ASSERT_TRUE(serial);
  // Two header bytes plus the 11 characters of D9XEMU00001 at two bytes each make 24.
  ASSERT_EQ(serial->size(), 2u + 2 * 11);
  EXPECT_EQ((*serial)[0], serial->size());
  EXPECT_EQ((*serial)[1], 3);
  EXPECT_EQ((*serial)[2], 'D');
  // Only the language differs from the request that succeeded above.
  EXPECT_FALSE(topology->Descriptor(hub, 1, 0x0303, 0x0407, 255)) << "another language";
  // This device has an empty serial, so string 3 is missing even in the supported language.
  EXPECT_FALSE(topology->Descriptor(hub, 3, 0x0303, 0x0409, 255));
  // The full answer would be 24 bytes.
  EXPECT_EQ(topology->Descriptor(hub, 1, 0x0303, 0x0409, 6)->size(), 6u) << "cut to the length asked for";
}

}  // namespace
}  // namespace platform::usb
