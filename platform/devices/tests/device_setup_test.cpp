// The class installer's actions on nodes: state changes (also refused ones),
// removal with interface and driver key, created root nodes with their
// hardware ids, drivers bound to nodes, re-enumeration.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "platform/devices/device_list.h"
#include "platform/devices/device_notifications.h"
#include "platform/devices/device_setup.h"
#include "platform/devices/device_tree.h"
#include "platform/machine/machine_db.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/registry_store.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

// Exercises the calls that change device nodes and reads the result back through the node lists,
// the registry and the watcher. A node is first installed, created or restored; a USB node also
// needs a bus row from attach before it counts as present, while a root node needs none. State
// changes, refusals and driver keys are stored under the test's machine root, so later calls see
// what earlier ones left. The last tests add threads: a watcher that reports changes through a
// callback, and several creators competing for node and key numbers.
constexpr const char* kImage = "{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
constexpr const char* kUsbPath = "\\\\?\\usb#vid_e7a2&pid_04dd#SER1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
constexpr const char* kUsbId = "USB\\VID_E7A2&PID_04DD\\SER1";
constexpr const char* kOtherPath = "\\\\?\\usb#vid_e7a2&pid_04dd#SER2#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

class DeviceSetup : public testing::MachineRootTest {
 protected:
  std::vector<std::string> ids(const char* guid, std::uint32_t flags) {
    std::vector<DeviceNode> nodes;
    EXPECT_EQ(list_device_nodes(root(), guid, flags, nodes), kErrorSuccess);
    std::vector<std::string> out;
    for (const DeviceNode& node : nodes) out.push_back(node.instance_id);
    return out;
  }
  // The present filter also drops disabled nodes, so an empty result can mean detached or
  // disabled. Tests that must tell the two apart read the node's own fields.
  std::vector<std::string> started_imaging() { return ids(kImage, kDigcfDeviceInterface | kDigcfPresent); }
  // The handle is fixed at 1, so the bus holds one device at a time here: attaching another path
  // would replace the first one.
  void attach(const char* path, bool attached, int generation = 1) {
    MachineDb db(root());
    db.exec(
        "CREATE TABLE IF NOT EXISTS emulated_usb_devices (handle INTEGER PRIMARY KEY, vendor_id INTEGER NOT NULL,"
        " product_id INTEGER NOT NULL, serial TEXT NOT NULL, mute INTEGER NOT NULL, attached INTEGER NOT NULL,"
        " generation INTEGER NOT NULL, interface_path TEXT NOT NULL)");
    auto row = db.prepare("INSERT OR REPLACE INTO emulated_usb_devices VALUES (1, 59298, 1245, 'SER1', 0, ?, ?, ?)");
    row.bind(1, attached ? 1 : 0).bind(2, generation).bind(3, path);
    row.step();
  }
  // Each call builds a new store over the same root, so the key checks do not lean on a handle
  // kept from an earlier step.
  RegistryKey machine() { return RegistryKey::predefined(RootKey::LocalMachine, std::make_shared<RegistryStore>(root())); }
  // A driver key with a value and a subkey, as a driver installation leaves it.
  void fill_driver_key(const std::string& key) {
    RegistryKey driver, sub;
    // A failed ASSERT leaves only this helper, not the test that called it; the test would go on
    // and fail at its later checks.
    ASSERT_EQ(machine().create(std::string(kClassKeyRoot) + key, kKeyAllAccess, driver), kErrorSuccess);
    ASSERT_EQ(driver.set_string("SymbolicName", kUsbPath), kErrorSuccess);
    // The subkey makes removal prove that it deletes a whole tree, not just a key without
    // children.
    ASSERT_EQ(driver.create("DeviceData", kKeyAllAccess, sub), kErrorSuccess);
  }
  bool key_exists(const std::string& key) {
    RegistryKey out;
    // Any failure to open counts as absent, not only a missing key.
    return machine().open(std::string(kClassKeyRoot) + key, kKeyRead, out) == kErrorSuccess;
  }
};

TEST_F(DeviceSetup, DisableAndEnableAPresentNode) {
  ASSERT_EQ(install_device_node(root(), kUsbPath, std::string(kImage) + "\\0000"), kErrorSuccess);
  attach(kUsbPath, true);
  ASSERT_EQ(started_imaging(), std::vector<std::string>{kUsbId});

  // Preset to the opposite of the expected value, so the check below fails if the call leaves the
  // flag untouched.
  bool restart = true;
  ASSERT_EQ(change_device_state(root(), kUsbId, false, &restart), kErrorSuccess);
  EXPECT_FALSE(restart);
  EXPECT_TRUE(started_imaging().empty());
  // Still listed without the present filter, and still present on the bus.
  std::vector<DeviceNode> all;
  ASSERT_EQ(list_device_nodes(root(), kImage, kDigcfDeviceInterface, all), kErrorSuccess);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0].present);
  EXPECT_EQ(all[0].hardware_ids, std::vector<std::string>{"USB\\VID_E7A2&PID_04DD"});

  // Disabling twice is no error; an absent node can be enabled.
  EXPECT_EQ(change_device_state(root(), kUsbId, false), kErrorSuccess);
  attach(kUsbPath, false);
  // The id is given in lower case to show that nodes are matched without regard to case. Enabling
  // succeeds while the device is detached, but the node starts only once the bus has it again.
  ASSERT_EQ(change_device_state(root(), "usb\\vid_e7a2&pid_04dd\\ser1", true), kErrorSuccess);
  EXPECT_TRUE(started_imaging().empty());
  attach(kUsbPath, true, 2);
  EXPECT_EQ(started_imaging(), std::vector<std::string>{kUsbId});

  EXPECT_EQ(change_device_state(root(), "USB\\VID_E7A2&PID_04DD\\NONE", true), kErrorNoSuchDevinst);
}

TEST_F(DeviceSetup, ARefusingNodeKeepsItsStateUntilTheRefusalsRunOut) {
  ASSERT_EQ(install_device_node(root(), kUsbPath, std::string(kImage) + "\\0000"), kErrorSuccess);
  attach(kUsbPath, true);

  struct Case {
    StateChangeRefusal how;
    Win32Error refused_result;
    bool restart_needed;
  } cases[] = {
      {StateChangeRefusal::RestartNeeded, kErrorSuccess, true},
      {StateChangeRefusal::Veto, kErrorNotDisableable, false},
  };
  for (const Case& c : cases) {
    // The next two changes are refused and the third goes through, so attempts 0 and 1 must leave
    // the node started. With RestartNeeded the call still returns success although nothing
    // changed, so a caller has to look at the restart flag as well as the result.
    ASSERT_EQ(refuse_state_changes(root(), kUsbId, c.how, 2), kErrorSuccess);
    for (int attempt = 0; attempt < 2; ++attempt) {
      bool restart = !c.restart_needed;
      EXPECT_EQ(change_device_state(root(), kUsbId, false, &restart), c.refused_result);
      EXPECT_EQ(restart, c.restart_needed);
      EXPECT_EQ(started_imaging(), std::vector<std::string>{kUsbId}) << "attempt " << attempt;
    }
    bool restart = true;
    EXPECT_EQ(change_device_state(root(), kUsbId, false, &restart), kErrorSuccess);
    EXPECT_FALSE(restart);
    EXPECT_TRUE(started_imaging().empty());
    // Enabled again because the next case expects a started node. The refusals are used up by now,
    // so this change is not held back.
    ASSERT_EQ(change_device_state(root(), kUsbId, true), kErrorSuccess);
  }
  EXPECT_EQ(refuse_state_changes(root(), "ROOT\\IMAGE\\0009", StateChangeRefusal::Veto, 1), kErrorNoSuchDevinst);
}

TEST_F(DeviceSetup, RemovalTakesTheNodeItsInterfaceAndItsDriverKey) {
  ASSERT_EQ(install_device_node(root(), kUsbPath, std::string(kImage) + "\\0000"), kErrorSuccess);
  ASSERT_EQ(install_device_node(root(), kOtherPath, std::string(kImage) + "\\0001"), kErrorSuccess);
  fill_driver_key(std::string(kImage) + "\\0000");
  fill_driver_key(std::string(kImage) + "\\0001");
  attach(kUsbPath, true);
  ASSERT_EQ(change_device_state(root(), kUsbId, false), kErrorSuccess);
  // The node is left disabled and with one refusal pending, so that the reinstallation at the end
  // can show that neither outlives the removal. The pending veto does not stop the removal itself.
  ASSERT_EQ(refuse_state_changes(root(), kUsbId, StateChangeRefusal::Veto, 1), kErrorSuccess);

  ASSERT_EQ(remove_device(root(), kUsbId), kErrorSuccess);
  EXPECT_EQ(ids(kImage, kDigcfDeviceInterface), std::vector<std::string>{"USB\\VID_E7A2&PID_04DD\\SER2"});
  EXPECT_EQ(ids(kImage, 0), std::vector<std::string>{"USB\\VID_E7A2&PID_04DD\\SER2"});
  std::vector<DeviceInterface> present;
  ASSERT_EQ(present_device_interfaces(root(), kImage, present), kErrorSuccess);
  // The SER2 node is still in the tree but was not attached, so no interface of the class is
  // present.
  EXPECT_TRUE(present.empty());
  EXPECT_FALSE(key_exists(std::string(kImage) + "\\0000"));
  EXPECT_TRUE(key_exists(std::string(kImage) + "\\0001"));
  EXPECT_EQ(remove_device(root(), kUsbId), kErrorNoSuchDevinst);

  // The node comes back as a new installation would leave it: no stale state.
  ASSERT_EQ(install_device_node(root(), kUsbPath, std::string(kImage) + "\\0000"), kErrorSuccess);
  // Started at once, so the old disabled state is gone. The disable that follows succeeds at the
  // first try, so the pending veto is gone too.
  EXPECT_EQ(started_imaging(), std::vector<std::string>{kUsbId});
  EXPECT_EQ(change_device_state(root(), kUsbId, false), kErrorSuccess);
}

TEST_F(DeviceSetup, RootNodesAreNumberedAndCarryTheirHardwareIds) {
  std::string first, second, third;
  // The class name is upper-cased into the id and the lowest free number is taken. The first two
  // nodes get 0000 and 0001; after 0000 is removed, the third gets 0000 again, not 0002.
  ASSERT_EQ(create_root_device(root(), "Image", kImage, {"DUNE9X_DRIVER_PNP_ID"}, first), kErrorSuccess);
  ASSERT_EQ(create_root_device(root(), "Image", "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}", {"A", "B"}, second),
            kErrorSuccess);
  EXPECT_EQ(first, "ROOT\\IMAGE\\0000");
  EXPECT_EQ(second, "ROOT\\IMAGE\\0001");
  ASSERT_EQ(remove_device(root(), first), kErrorSuccess);
  ASSERT_EQ(create_root_device(root(), "Image", kImage, {"C"}, third), kErrorSuccess);
  EXPECT_EQ(third, "ROOT\\IMAGE\\0000");

  // Without a driver a node has no interface: listed by setup class only.
  EXPECT_EQ(ids(kImage, 0), (std::vector<std::string>{"ROOT\\IMAGE\\0001", "ROOT\\IMAGE\\0000"}));
  EXPECT_TRUE(ids(kImage, kDigcfDeviceInterface).empty());
  EXPECT_EQ(ids("", kDigcfAllClasses).size(), 2u);
  EXPECT_TRUE(ids("", kDigcfAllClasses | kDigcfDeviceInterface).empty());

  std::vector<DeviceNode> found;
  // Matches the second id in the node's list, and without regard to case.
  ASSERT_EQ(find_devices_by_hardware_id(root(), "b", found), kErrorSuccess);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].instance_id, "ROOT\\IMAGE\\0001");
  EXPECT_EQ(found[0].hardware_ids, (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(found[0].driver_key.empty());

  // The new list replaces the old id "C". The first node carried this same id but was removed, so
  // only one match is left.
  ASSERT_EQ(set_hardware_ids(root(), third, {"DUNE9X_DRIVER_PNP_ID"}), kErrorSuccess);
  ASSERT_EQ(find_devices_by_hardware_id(root(), "DUNE9X_DRIVER_PNP_ID", found), kErrorSuccess);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].instance_id, third);

  // Each case breaks one rule. The last two go just over a limit of 200 characters: a hardware id
  // of 201, and a class name of 191 that with "ROOT\" and "\0000" (5 each) makes an id of 201.
  struct Bad {
    const char* name;
    std::string class_name;
    const char* guid;
    std::vector<std::string> hardware_ids;
  } bad[] = {
      {"no hardware id", "Image", kImage, {}},
      {"empty hardware id", "Image", kImage, {""}},
      {"line break in an id", "Image", kImage, {"A\nB"}},
      {"no class name", "", kImage, {"A"}},
      {"separator in the class name", "Im\\age", kImage, {"A"}},
      {"no class guid", "Image", "6bdd1fc6", {"A"}},
      {"hardware id longer than a device id", "Image", kImage, {std::string(201, 'X')}},
      {"class name making an id too long", std::string(191, 'C'), kImage, {"A"}},
  };
  for (const Bad& b : bad) {
    // Starts out filled to show that a refused creation clears the output instead of leaving an
    // old id that a caller could take for a new node.
    std::string id = "stale";
    EXPECT_EQ(create_root_device(root(), b.class_name, b.guid, b.hardware_ids, id), kErrorInvalidParameter) << b.name;
    EXPECT_TRUE(id.empty()) << b.name;
  }
  EXPECT_EQ(set_hardware_ids(root(), third, {"A\nB"}), kErrorInvalidParameter);
  EXPECT_EQ(set_hardware_ids(root(), "ROOT\\IMAGE\\0007", {"A"}), kErrorNoSuchDevinst);
  // Still the two nodes from before, so none of the refused calls left one behind.
  EXPECT_EQ(ids("", kDigcfAllClasses).size(), 2u);
}

TEST_F(DeviceSetup, ABoundDriverGivesKeyInterfaceAndDescription) {
  // An index the registry already holds is not handed out again.
  fill_driver_key(std::string(kImage) + "\\0000");
  std::string node, key;
  ASSERT_EQ(create_root_device(root(), "Image", kImage, {"DUNE9X_DRIVER_PNP_ID"}, node), kErrorSuccess);
  // The key index comes from the registry and not from the tree: no node uses 0000, yet the key
  // exists, so this driver gets 0001.
  ASSERT_EQ(bind_driver(root(), node, {"", "Duneskipper 9X", ""}, key), kErrorSuccess);
  EXPECT_EQ(key, std::string(kImage) + "\\0001");
  EXPECT_TRUE(key_exists(key));

  std::vector<DeviceNode> nodes;
  ASSERT_EQ(list_device_nodes(root(), kImage, kDigcfDeviceInterface | kDigcfPresent, nodes), kErrorSuccess);
  ASSERT_EQ(nodes.size(), 1u);
  // The path is built from the node id, ROOT\IMAGE\0000, in lower case with # as separator and the
  // class GUID at the end. The next check turns it back into the id, so the two conversions must
  // agree.
  EXPECT_EQ(nodes[0].interface_path, "\\\\?\\root#image#0000#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
  EXPECT_EQ(instance_id_of(nodes[0].interface_path), node);
  EXPECT_EQ(nodes[0].description, "Duneskipper 9X");
  EXPECT_EQ(nodes[0].driver_key, key);

  // A second installation keeps the key; removal takes it.
  std::string again;
  ASSERT_EQ(bind_driver(root(), node, {kImage, "Other", ""}, again), kErrorSuccess);
  EXPECT_EQ(again, key);
  ASSERT_EQ(remove_device(root(), node), kErrorSuccess);
  EXPECT_FALSE(key_exists(key));
  // Removal deletes only the key bound to the node; the 0000 key, which no node owned, stays.
  EXPECT_TRUE(key_exists(std::string(kImage) + "\\0000"));

  EXPECT_EQ(bind_driver(root(), node, {}, again), kErrorNoSuchDevinst);
  // It held the key from the earlier binding, so a failed call must clear it.
  EXPECT_TRUE(again.empty());
}

// A removed node put back from its record: the same id, class, ids, own
// presence and enabled state, without its driver; a node that is there
// already (the bus gave it back) is not made twice.
TEST_F(DeviceSetup, ARemovedNodeComesBackFromItsRecordWithoutItsDriver) {
  std::string node, key;
  ASSERT_EQ(create_root_device(root(), "Image", kImage, {"DUNE9X_DRIVER_PNP_ID", "GENERIC"}, node), kErrorSuccess);
  ASSERT_EQ(bind_driver(root(), node, {"", "Duneskipper 9X", ""}, key), kErrorSuccess);
  // Disabled first so that the record has an enabled state that differs from that of a new node.
  ASSERT_EQ(change_device_state(root(), node, false), kErrorSuccess);
  NodeRecord record;
  ASSERT_EQ(read_node_record(root(), node, record), kErrorSuccess);
  EXPECT_EQ(record.instance_id, node);
  EXPECT_EQ(record.setup_class, kImage);
  EXPECT_EQ(record.hardware_ids, (std::vector<std::string>{"DUNE9X_DRIVER_PNP_ID", "GENERIC"}));
  EXPECT_TRUE(record.present);
  EXPECT_FALSE(record.enabled);
  // A root node is not carried by the bus, so it has no path to follow and its own stored presence
  // counts.
  EXPECT_TRUE(record.bus_path.empty());

  ASSERT_EQ(remove_device(root(), node), kErrorSuccess);
  EXPECT_EQ(read_node_record(root(), node, record), kErrorNoSuchDevinst);
  // Written out by hand because the failed read above gives no record to rely on. The two flags
  // are present and enabled, and the empty last field is the bus path.
  record = NodeRecord{node, kImage, {"DUNE9X_DRIVER_PNP_ID", "GENERIC"}, true, false, ""};
  ASSERT_EQ(restore_node(root(), record), kErrorSuccess);
  std::vector<DeviceNode> found;
  ASSERT_EQ(find_devices_by_hardware_id(root(), "GENERIC", found), kErrorSuccess);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].instance_id, node);
  EXPECT_TRUE(found[0].present);
  EXPECT_FALSE(found[0].started);  // still disabled
  EXPECT_TRUE(found[0].driver_key.empty());
  EXPECT_EQ(restore_node(root(), record), kErrorAlreadyExists);
  EXPECT_EQ(ids("", kDigcfAllClasses).size(), 1u);
  record.hardware_ids = {"A\nB"};
  // The node exists, yet the answer is not kErrorAlreadyExists: the record is checked before the
  // tree is searched for its id.
  EXPECT_EQ(restore_node(root(), record), kErrorInvalidParameter);

  // A node the bus carries keeps following the bus.
  NodeRecord usb{kUsbId, kImage, {"USB\\VID_E7A2&PID_04DD"}, false, true, kUsbPath};
  ASSERT_EQ(restore_node(root(), usb), kErrorSuccess);
  attach(kUsbPath, false);
  ASSERT_EQ(find_devices_by_hardware_id(root(), "USB\\VID_E7A2&PID_04DD", found), kErrorSuccess);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(found[0].present);
  attach(kUsbPath, true);
  ASSERT_EQ(find_devices_by_hardware_id(root(), "USB\\VID_E7A2&PID_04DD", found), kErrorSuccess);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].present);
}

TEST_F(DeviceSetup, ReenumerationIsCounted) {
  // A new machine root starts at zero, and each request counts even though there are no devices to
  // find.
  EXPECT_EQ(reenumeration_count(root()), 0u);
  ASSERT_EQ(reenumerate_devices(root()), kErrorSuccess);
  ASSERT_EQ(reenumerate_devices(root()), kErrorSuccess);
  EXPECT_EQ(reenumeration_count(root()), 2u);
}

// A watcher that records notices and lets the test wait for a count.
class Notices {
 public:
  // The watcher's callback ends up here while the test may be waiting, so the list is touched only
  // under the mutex.
  void add(std::uint32_t type, const DeviceInterface& device) {
    std::lock_guard lock(mutex_);
    seen_.emplace_back(type, device.instance_id);
    changed_.notify_all();
  }
  // Returns the whole list, copied under the lock, which may hold more than count entries. After
  // 60 seconds it returns whatever has arrived, so a missing notice makes the comparison fail
  // instead of hanging the test.
  std::vector<std::pair<std::uint32_t, std::string>> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return seen_.size() >= count; });
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::uint32_t, std::string>> seen_;
};

TEST_F(DeviceSetup, DisablingAndRemovingTellTheWatchers) {
  ASSERT_EQ(install_device_node(root(), kUsbPath, std::string(kImage) + "\\0000"), kErrorSuccess);
  attach(kUsbPath, true);
  // Declared before the watcher and so destroyed after it, because the callback holds a reference
  // to it.
  Notices notices;
  auto watcher = DeviceInterfaceWatcher::start(
      root(), kImage, [&](std::uint32_t type, const DeviceInterface& device) { notices.add(type, device); });
  ASSERT_NE(watcher, nullptr);

  ASSERT_EQ(change_device_state(root(), kUsbId, false), kErrorSuccess);
  // The device was attached before the watcher started and no arrival is expected for it, so the
  // removal must be the first notice. Each change is waited for before the next one is made.
  EXPECT_EQ(notices.wait_for(1), (std::vector<std::pair<std::uint32_t, std::string>>{{kDbtDeviceRemoveComplete, kUsbId}}));
  ASSERT_EQ(change_device_state(root(), kUsbId, true), kErrorSuccess);
  notices.wait_for(2);
  ASSERT_EQ(remove_device(root(), kUsbId), kErrorSuccess);
  // The whole history is compared, which also checks the arrival that was only waited for above.
  EXPECT_EQ(notices.wait_for(3), (std::vector<std::pair<std::uint32_t, std::string>>{
                                     {kDbtDeviceRemoveComplete, kUsbId},
                                     {kDbtDeviceArrival, kUsbId},
                                     {kDbtDeviceRemoveComplete, kUsbId}}));
}

TEST_F(DeviceSetup, ConcurrentCreationsGetDistinctNodesAndKeys) {
  constexpr int kThreads = 4;
  constexpr int kEach = 3;
  // Sized before the threads start. Each thread writes only to its own slot here and in errors, so
  // no lock is needed and neither outer vector grows while they run.
  std::vector<std::vector<std::pair<std::string, std::string>>> made(kThreads);
  std::vector<Win32Error> errors(kThreads, kErrorSuccess);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string node, key;
        // A thread stops at its first failure and leaves the code in its slot, which is checked
        // after the join.
        if ((errors[t] = create_root_device(root(), "Image", kImage, {"ID"}, node)) != kErrorSuccess) return;
        if ((errors[t] = bind_driver(root(), node, {}, key)) != kErrorSuccess) return;
        made[t].emplace_back(node, key);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Sets drop duplicates, so a node id or key handed out twice would bring the size below 4 * 3 =
  // 12.
  std::set<std::string> nodes, keys;
  for (int t = 0; t < kThreads; ++t) {
    const auto& list = made[t];
    EXPECT_EQ(errors[t], kErrorSuccess) << "thread " << t;
    EXPECT_EQ(list.size(), static_cast<std::size_t>(kEach));
    for (const auto& [node, key] : list) {
      nodes.insert(node);
      keys.insert(key);
    }
  }
  EXPECT_EQ(nodes.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace platform
