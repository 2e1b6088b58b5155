// The monitor's setup actions on the machine's device tree, with newdev
// loaded by name from the system folder: present, missing, without its
// export; and the driver package's co-installer as tests steer it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "monitor/machine_setup.h"
#include "monitor/monitor_module.h"
#include "platform/devices/device_list.h"
#include "platform/devices/device_setup.h"
#include "platform/devices/device_tree.h"
#include "platform/files/path_mapping.h"
#include "platform/machine/machine_db.h"
#include "platform/modules/module_loader.h"
#include "platform/newdev/driver_update.h"
#include "platform/process/machine_settings.h"
#include "platform/registry/registry_key.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"

namespace monitor {
namespace {

using namespace platform;

constexpr const char* kInf = "C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\Drivers\\DUNE9X.inf";
// No test gets this file from SetUp: each one installs a library here or leaves the place empty,
// because a missing newdev is itself one of the cases.
constexpr const char* kNewdev = "C:\\Windows\\System32\\newdev.dll";
// The class GUID given here in capitals comes back in lower case at the end of the symbolic names
// the tests expect.
constexpr const char* kInfText =
    "[Version]\nSignature=$Windows NT$\nClass=Image\nClassGUID={6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\n"
    "[Manufacturer]\nKestrelon=Kestrelon,NTamd64\n[Kestrelon.NTamd64]\n"
    "\"Kestrelon Duneskipper 9X\"=Install,DUNE9X_DRIVER_PNP_ID\n[Strings]\nHAL_MODEL=DUNE9X\n";

class MachineSetupTest : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(create_windows_directories("C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\Drivers", root()), kErrorSuccess);
    // An ofstream creates no folders, so the directory has to be made first. The temporary stream
    // closes at the end of the statement, so the INF is complete on disk before a test reads it.
    std::ofstream(map_windows_path(kInf, root()).value(), std::ios::binary) << kInfText;
  }
  // The node gets its class from the INF and carries the imaging hardware id, but has no driver
  // yet. UpdateDriver later finds it by that id.
  std::string NewRootNode() {
    Win32Error error = kErrorSuccess;
    const std::optional<InfClass> inf_class = setup.GetInfClass(kInf, error);
    EXPECT_TRUE(inf_class) << error;
    std::string id;
    EXPECT_EQ(setup.CreateRootDevice(*inf_class, kImagingHardwareId, id), kErrorSuccess);
    return id;
  }
  // Call this before UpdateDriver, which names a still unnamed node after the value stored here.
  // There is one such value for the machine, so each call replaces the serial saved before. A
  // failed ASSERT leaves only this helper, and the calling test goes on.
  void SaveDeviceId(const std::string& serial) {
    RegistryKey key;
    ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine).create(kModelKey, kKeyAllAccess | kKeyWow64_64Key, key),
              kErrorSuccess);
    ASSERT_EQ(key.set_string("DeviceID", "USB\\VID_E7A2&PID_04DD\\" + serial), kErrorSuccess);
  }
  // The mode stays in the machine database until it is written again; an empty string asks for no
  // special behaviour.
  void SetHook(std::string_view mode) {
    MachineDb db(root());
    write_machine_setting(db, kDriverPackageHookSetting, mode);
  }
  // An empty result can mean that the listing failed, that the node is not listed, or that it is
  // listed without a name.
  std::optional<std::string> SymbolicNameOf(const std::string& id) {
    std::optional<std::vector<ImagingNode>> nodes = setup.ImagingNodes();
    for (const ImagingNode& node : nodes.value_or(std::vector<ImagingNode>{})) {
      if (node.instance_id == id) return node.symbolic_name;
    }
    return std::nullopt;
  }

  MachineSetup setup;
};

TEST_F(MachineSetupTest, TheDriverUpdateNamesTheNewNodeAndLeavesOthersTheirNames) {
  platform::testing::install_file(root(), NEWDEV_LIBRARY, kNewdev);
  const std::string first = NewRootNode();
  EXPECT_EQ(first, "ROOT\\IMAGE\\0000");
  EXPECT_FALSE(SymbolicNameOf(first)) << "no interface before its driver";
  SaveDeviceId("A1");
  // Starts as true so that the check below proves the call itself wrote false.
  bool reboot = true;
  ASSERT_EQ(setup.UpdateDriver(kImagingHardwareId, kInf, reboot), kErrorSuccess);
  EXPECT_FALSE(reboot);
  // The saved USB\VID_E7A2&PID_04DD\A1 becomes this name: backslashes turn into #, and the class
  // GUID is appended. The comparison is case-sensitive: e7a2 is lowered, while 04DD and the serial
  // keep their capitals.
  EXPECT_EQ(SymbolicNameOf(first), "\\\\?\\usb#vid_e7a2&pid_04DD#A1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");

  // A second scanner's node: the forced update reaches both, renames neither.
  const std::string second = NewRootNode();
  // DeviceID now holds B2 while the first node is still bound, so an update that renamed every
  // node it reached would show B2 on both.
  SaveDeviceId("B2");
  ASSERT_EQ(setup.UpdateDriver(kImagingHardwareId, kInf, reboot), kErrorSuccess);
  EXPECT_EQ(SymbolicNameOf(first), "\\\\?\\usb#vid_e7a2&pid_04DD#A1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
  EXPECT_EQ(SymbolicNameOf(second), "\\\\?\\usb#vid_e7a2&pid_04DD#B2#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");

  // State changes and removal reach the node.
  bool restart = true;
  ASSERT_EQ(setup.ChangeState(first, false, restart), kErrorSuccess);
  EXPECT_FALSE(restart);
  std::vector<DeviceNode> started;
  // The disabled node still exists, as its removal below succeeds, but a listing of present
  // interfaces leaves it out.
  ASSERT_EQ(list_device_nodes(root(), kImagingClassGuid, kDigcfDeviceInterface | kDigcfPresent, started), kErrorSuccess);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].instance_id, second);
  ASSERT_EQ(setup.Remove(first), kErrorSuccess);
  EXPECT_EQ(setup.ImagingNodes()->size(), 1u);
}

// A bound node with the scanner's name whose device installation never
// began (no FriendlyName, no record nor mark of it: a full disk refused them
// all) is told apart, so the sweep takes it away and installs the scanner
// anew; one whose installation was made, or is marked to be finished, is not.
TEST_F(MachineSetupTest, ANamedNodeWhoseInstallationNeverBeganIsToldApart) {
  platform::testing::install_file(root(), NEWDEV_LIBRARY, kNewdev);
  // Each row starts from a complete installation and then loses or gains a sign of it. Only the
  // row with neither a FriendlyName nor a mark counts as not installed.
  const struct {
    const char* name;
    bool friendly_name;
    bool marked_unfinished;
    bool installed;
  } cases[] = {
      {"made", true, false, true},
      {"never began", false, false, false},
      {"marked to be finished", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = NewRootNode();
    SaveDeviceId("A1");
    bool reboot = false;
    ASSERT_EQ(setup.UpdateDriver(kImagingHardwareId, kInf, reboot), kErrorSuccess);
    std::vector<DeviceNode> nodes;
    ASSERT_EQ(find_devices_by_hardware_id(root(), kImagingHardwareId, nodes), kErrorSuccess);
    const auto node = std::find_if(nodes.begin(), nodes.end(), [&](const DeviceNode& n) { return n.instance_id == id; });
    ASSERT_NE(node, nodes.end());
    RegistryKey driver;
    ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine)
                  .open(std::string(kClassKeyRoot) + node->driver_key, kKeyAllAccess, driver),
              kErrorSuccess);
    if (!c.friendly_name) {
      // The delete must succeed, which also shows that the update had written the value.
      ASSERT_EQ(driver.delete_value("FriendlyName"), kErrorSuccess);
    }
    if (c.marked_unfinished) {
      MachineDb db(root());
      auto mark = db.prepare("INSERT INTO device_installations_pending (instance_id) VALUES (?)");
      mark.bind(1, id);
      mark.step();
    }
    const std::optional<std::vector<ImagingNode>> listed = setup.NodesWithHardwareId(kImagingHardwareId);
    ASSERT_TRUE(listed);
    const auto found =
        std::find_if(listed->begin(), listed->end(), [&](const ImagingNode& n) { return n.instance_id == id; });
    ASSERT_NE(found, listed->end());
    // The symbolic name survives in all three cases, so it cannot tell them apart; only
    // device_installed does.
    EXPECT_TRUE(found->symbolic_name);
    EXPECT_EQ(found->device_installed, c.installed);
    ASSERT_EQ(setup.Remove(id), kErrorSuccess);
  }
}

TEST_F(MachineSetupTest, UpdateOutcomes) {
  const struct {
    const char* name;
    const char* library;  // installed as newdev.dll; null: none
    const char* hook;
    bool node;
    Win32Error result;
    bool reboot;
  } cases[] = {
      {"newdev missing", nullptr, "", true, kErrorModNotFound, false},
      {"export missing", NEWDEV_WITHOUT_UPDATE, "", true, kErrorProcNotFound, false},
      {"no node with the id", NEWDEV_LIBRARY, "", false, kErrorNoSuchDevinst, false},
      {"co-installer fails", NEWDEV_LIBRARY, "fail", true, kErrorGenFailure, false},
      {"restart asked", NEWDEV_LIBRARY, "restart", true, kErrorSuccess, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path host = map_windows_path(kNewdev, root()).value();
    // Clears the library of the previous case; removing a file that is not there is no error, as
    // in the first pass.
    std::filesystem::remove(host);
    if (c.library) platform::testing::install_file(root(), c.library, kNewdev);
    // Written in every pass, even when empty, so that "fail" does not carry over into the case
    // after it.
    SetHook(c.hook);
    std::string id;
    // The cases with a missing library or export get a node too, so their error comes from loading
    // newdev and not from the lack of a device.
    if (c.node) id = NewRootNode();
    bool reboot = false;
    // EXPECT rather than ASSERT, so a wrong result still reaches the cleanup below and the
    // remaining cases.
    EXPECT_EQ(setup.UpdateDriver(kImagingHardwareId, kInf, reboot), c.result);
    EXPECT_EQ(reboot, c.reboot);
    if (!id.empty()) {
      // A node left behind would match the hardware id in the next pass, and "no node with the id"
      // would then find one.
      ASSERT_EQ(remove_device(root(), id), kErrorSuccess);
    }
  }
}

}  // namespace
}  // namespace monitor
