// The sweep and the imaging node actions on an in-memory device tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "monitor/monitor_module.h"
#include "monitor/tests/fake_machine.h"
#include "platform/files/path_mapping.h"
#include "platform/registry/registry_key.h"
#include "platform/testing/temp_machine_root.h"
#include "settings_ui/driver_page/hwprops.h"
#include "settings_ui/module/model_folder.h"

namespace monitor {
namespace {

using namespace platform;
using testing::DriverUpdate;
using testing::FakeMachine;
using Strings = std::vector<std::string>;

// Keeps a reference to the fixture's vector, so the recorded calls can still be read after the
// module has destroyed the notifications object.
struct RecordedNotifications : Notifications {
  explicit RecordedNotifications(std::vector<std::pair<int, int>>& calls) : calls_(calls) {}
  void SetState(std::int32_t pid, std::int32_t state) override { calls_.emplace_back(pid, state); }
  std::vector<std::pair<int, int>>& calls_;
};

// Counts live scopes through a reference to the fixture's counter: up on construction, down on
// destruction. A count of 0 after a sweep shows that each scope handed out was destroyed again.
struct CountedScope : RecheckScope {
  explicit CountedScope(int& live) : live_(live) { ++live_; }
  ~CountedScope() override { --live_; }
  int& live_;
};

// Joins the module to the in-memory machine and records what it asks of its surroundings.
// Assigning a new FakeMachine to the member resets the device tree while the seams' pointers stay
// valid; the recorded vectors and counters are separate members and must be cleared separately.
class MonitorPassTest : public platform::testing::MachineRootTest {
 protected:
  // The seams point at the fixture's members and the lambdas capture this, so a module must not
  // outlive the fixture. Without an argument the module gets default MonitorSettings, not those
  // read from the ini file.
  CDUNE9XMonitorModule Module(MonitorSettings settings = {}) {
    MonitorSeams seams;
    seams.lookups = &machine;
    seams.setup = &machine;
    seams.create_notifications = [this]() -> std::unique_ptr<Notifications> {
      // Null stands for nobody at the console. The flag is read when the module asks for
      // notifications, so a test can change it after building the module.
      if (!console_user) return nullptr;
      return std::make_unique<RecordedNotifications>(notified);
    };
    // Each call counts as one re-check, and the returned scope marks the services as stopped for
    // as long as the module holds it.
    seams.stop_services = [this] {
      ++rechecks;
      return std::make_unique<CountedScope>(services_stopped);
    };
    // Records the requested wait instead of sleeping, which keeps the tests fast and lets them
    // compare the duration.
    seams.hold = [this](std::uint32_t ms) { holds.push_back(ms); };
    seams.restart_needed = [this](const std::string& name) { restarts.push_back(name); };
    seams.program_files_folder = [] { return std::string("C:\\Program Files (x86)"); };
    return CDUNE9XMonitorModule(settings, std::move(seams));
  }
  std::uint32_t ReplaceMode() {
    // The fallback 0xFFFFFFFF differs from both 0 and 1, so a missing value cannot pass for a mode
    // that was written.
    return read_dword_or(RootKey::LocalMachine, kModelKey, "ReplaceMode", 0xFFFFFFFF, kKeyWow64_64Key);
  }
  // Creates the key in the 64-bit view, the same one ReplaceMode reads. A failing ASSERT here
  // returns from this helper only; the calling test carries on.
  void MakeModelKey() {
    RegistryKey key;
    ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine).create(kModelKey, kKeyAllAccess | kKeyWow64_64Key, key),
              kErrorSuccess);
  }
  // Uses at(), which throws on an unknown id, whereas operator[] would quietly add a node to the
  // tree under test.
  bool Enabled(const std::string& id) { return machine.nodes.at(id).enabled; }

  FakeMachine machine;
  bool console_user = true;
  std::vector<std::pair<int, int>> notified;
  int rechecks = 0;
  int services_stopped = 0;
  std::vector<std::uint32_t> holds;
  Strings restarts;
};

class MonitorSettingsTest : public platform::testing::MachineRootTest {};

TEST_F(MonitorSettingsTest, ReadFromTheModelsHWProps) {
  const std::string folder = settings_ui::ModelFolder("DUNE9X");
  ASSERT_FALSE(folder.empty());
  const struct {
    const char* name;
    const char* file;  // nullptr: no HWProps.ini at all
    // The inverse of MultiScanner: 0 or no usable value gives true, any non-zero number gives
    // false.
    bool doReplace;
    int repeat;
  } cases[] = {
      {"no file", nullptr, true, 3},
      {"no TWAIN section", "[Other]\r\nMultiScanner=1\r\nRepeat=7\r\n", true, 3},
      {"section without the keys", "[TWAIN]\r\nTWAIN_AutoXfer=1\r\n", true, 3},
      {"multi-scanner, Repeat 5", "[TWAIN]\r\nMultiScanner=1\r\nRepeat=5\r\n", false, 5},
      {"replace, Repeat 0", "[TWAIN]\r\nMultiScanner=0\r\nRepeat=0\r\n", true, 0},
      {"any non-zero is multi-scanner", "[twain]\r\nmultiscanner = 2 \r\nrepeat = 0x10\r\n", false, 16},
      {"quoted values", "[TWAIN]\r\nMultiScanner=\"1\"\r\nRepeat='4'\r\n", false, 4},
      {"empty values keep the defaults", "[TWAIN]\r\nMultiScanner=\r\nRepeat=\r\n", true, 3},
      // Text that is no number reads as 0, as any profile integer does.
      {"words", "[TWAIN]\r\nMultiScanner=yes\r\nRepeat=many\r\n", true, 0},
      {"digits before junk", "[TWAIN]\r\nMultiScanner=1st\r\nRepeat=2 times\r\n", false, 2},
      // A negative count gives one attempt, as 0 does.
      {"negative", "[TWAIN]\r\nRepeat=-4\r\n", true, -4},
      {"no line end, binary bytes", "[TWAIN]\r\nRepeat=6\x01\xff", true, 6},
  };
  const std::filesystem::path file = map_windows_path(folder + settings_ui::kHWPropsFileName, root()).value();
  ASSERT_EQ(create_windows_directories(folder, root()), kErrorSuccess);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous row's file so its contents cannot leak into this row, which matters
    // most for the row without a file. Removing a file that does not exist is no error.
    std::filesystem::remove(file);
    // Binary mode writes the line ends and odd bytes exactly as given. The temporary stream closes
    // at the end of this statement, so the whole text is on disk before the settings are read.
    if (c.file != nullptr) std::ofstream(file, std::ios::binary) << c.file;
    const MonitorSettings settings = ReadMonitorSettings();
    EXPECT_EQ(settings.DoReplace, c.doReplace);
    EXPECT_EQ(settings.Repeat, c.repeat);
  }
}

TEST_F(MonitorPassTest, EnableRepeatsAsTheRepeatSettingAllows) {
  const struct {
    const char* name;
    bool node;
    // How many enable calls the node refuses before one takes. With 2 refusals and Repeat 3, calls
    // one and two are refused and the third succeeds, giving 3 calls.
    int refusals;
    bool veto;
    int repeat;
    // The limit is one attempt plus Repeat more: a node refusing 10 times gets 1 + 3 = 4 calls
    // with Repeat 3 and a single call with Repeat 0.
    std::size_t calls;
    // A node that keeps refusing still gives result true but asks for a re-check, while a veto
    // gives false, no re-check and no further attempts.
    bool found, result, recheck;
  } cases[] = {
      {"already enabled", true, 0, false, 3, 1, true, true, false},
      {"stubborn, Repeat 3", true, 10, false, 3, 4, true, true, true},
      {"stubborn, Repeat 0", true, 10, false, 0, 1, true, true, true},
      {"takes at the third try", true, 2, false, 3, 3, true, true, true},
      {"vetoed", true, 0, true, 3, 1, true, false, false},
      {"no node", false, 0, false, 3, 0, false, false, false},
  };
  for (const auto& c : cases) {
    // A fresh machine also starts with an empty state_calls, so the count below belongs to this
    // row alone.
    machine = FakeMachine{};
    machine.Plug("A1");
    if (c.node) {
      const std::string id = machine.AddImagingNode("A1", true, true);
      machine.nodes[id].refusals = c.refusals;
      machine.nodes[id].veto = c.veto;
      // A node that is to refuse must start disabled, otherwise there would be nothing left to
      // enable.
      if (c.refusals > 0) machine.nodes[id].enabled = false;
    }
    CDUNE9XMonitorModule module = Module();
    // Sets the repeat count for the direct call below, in place of the one from the module's
    // settings.
    module.SetCurrentRepeat(c.repeat);
    bool found = false;
    // The serial is given in lower case although the scanner was plugged in as "A1", so the lookup
    // has to match without regard to case.
    EXPECT_EQ(module.EnableImagingDevice(FakeMachine::SymbolicName("a1"), found, true), c.result) << c.name;
    EXPECT_EQ(found, c.found) << c.name;
    EXPECT_EQ(machine.state_calls.size(), c.calls) << c.name;
    EXPECT_EQ(module.ReCheck(), c.recheck) << c.name;
  }
}

TEST_F(MonitorPassTest, FirstAttachmentInstallsOneEnabledNodeWithNotifications) {
  // With the key in place beforehand, the ReplaceMode value read at the end must have been written
  // by the sweep.
  MakeModelKey();
  machine.Plug("A1");
  CDUNE9XMonitorModule module = Module();
  module.EnumerateDevices();
  const Strings nodes = machine.ImagingNodesOf("A1");
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_TRUE(Enabled(nodes[0]));
  EXPECT_EQ(machine.nodes[nodes[0]].hardware_ids, Strings{kImagingHardwareId});
  // Two calls frame an installation: the process id with state 0 at the start, then pid 0 with
  // state 1 on success. A failed one ends with state 2 instead.
  EXPECT_EQ(notified, (std::vector<std::pair<int, int>>{{static_cast<int>(::getpid()), 0}, {0, 1}}));
  EXPECT_EQ(holds, std::vector<std::uint32_t>{kInstallHoldMs});
  EXPECT_EQ(rechecks, 0);
  EXPECT_EQ(ReplaceMode(), 0u);
  EXPECT_EQ(read_string_or(RootKey::LocalMachine, kModelKey, "DeviceID", "", kKeyWow64_64Key),
            "USB\\VID_E7A2&PID_04DD\\A1");
  EXPECT_EQ(read_string_or(RootKey::LocalMachine, kModelKey, "ImagingDeviceID", "", kKeyWow64_64Key), nodes[0]);

  // Another sweep finds the node and installs nothing more.
  module.EnumerateDevices();
  EXPECT_EQ(machine.ImagingNodesOf("A1").size(), 1u);
  // Still the two calls of the first sweep; a second installation would have made it four.
  EXPECT_EQ(notified.size(), 2u);
}

TEST_F(MonitorPassTest, NobodyAtTheConsoleInstallsWithoutNotificationsOrHold) {
  console_user = false;
  machine.Plug("A1");
  Module().EnumerateDevices();
  EXPECT_EQ(machine.ImagingNodesOf("A1").size(), 1u);
  EXPECT_TRUE(notified.empty());
  EXPECT_TRUE(holds.empty());
  // This test never calls MakeModelKey, so the sweep itself has to create the key; without it the
  // helper would return 0xFFFFFFFF.
  EXPECT_EQ(ReplaceMode(), 0u) << "the key the ids were saved in";
}

// Follows one node through unplugging and plugging in again: it is disabled and enabled but never
// replaced, so its id stays the same and no re-check is needed.
TEST_F(MonitorPassTest, DetachDisablesAndReattachEnables) {
  machine.Plug("A1");
  CDUNE9XMonitorModule module = Module();
  module.EnumerateDevices();
  const std::string node = machine.ImagingNodesOf("A1").at(0);
  machine.Unplug("A1");
  module.EnumerateDevices();
  EXPECT_FALSE(Enabled(node));
  machine.Plug("A1");
  module.EnumerateDevices();
  EXPECT_TRUE(Enabled(node));
  EXPECT_EQ(machine.ImagingNodesOf("A1"), Strings{node});
  EXPECT_EQ(rechecks, 0);
}

// Each row builds a device tree, runs one sweep and compares the number of re-checks and the
// resulting tree.
TEST_F(MonitorPassTest, ScenarioTable) {
  struct Case {
    const char* name;
    bool multi_scanner;
    int repeat;
    std::function<void(FakeMachine&)> before;
    // Expected calls of stop_services during the single sweep.
    int rechecks;
    std::function<void(const FakeMachine&)> check;
  };
  const Case cases[] = {
      {"nothing known", false, 3, [](FakeMachine&) {}, 0,
       [](const FakeMachine& m) {
         EXPECT_TRUE(m.state_calls.empty());
         EXPECT_TRUE(m.removed.empty());
       }},
      {"a new scanner while another is attached", false, 3,
       [](FakeMachine& m) {
         m.Plug("A1");
         m.AddImagingNode("A1", true, true);
         m.Plug("B2");
       },
       1,
       [](const FakeMachine& m) {
         EXPECT_EQ(m.ImagingNodesOf("A1").size(), 1u);
         EXPECT_EQ(m.ImagingNodesOf("B2").size(), 1u);
         EXPECT_TRUE(m.removed.empty());
       }},
      {"a new scanner replaces a detached one", false, 3,
       [](FakeMachine& m) {
         m.Plug("A1");
         m.AddImagingNode("A1", true, true);
         m.Unplug("A1");
         m.Plug("B2");
       },
       0,
       [](const FakeMachine& m) {
         EXPECT_TRUE(m.ImagingNodesOf("A1").empty());
         // Replacing takes the old scanner's disk and USB nodes as well as its imaging node.
         EXPECT_FALSE(m.nodes.count(FakeMachine::DiskId("A1")));
         EXPECT_FALSE(m.nodes.count("USB\\VID_E7A2&PID_04DD\\A1"));
         EXPECT_EQ(m.ImagingNodesOf("B2").size(), 1u);
       }},
      {"MultiScanner 1 keeps the detached one", true, 3,
       [](FakeMachine& m) {
         m.Plug("A1");
         m.AddImagingNode("A1", true, true);
         m.Unplug("A1");
         m.Plug("B2");
       },
       1,
       [](const FakeMachine& m) {
         // An ASSERT inside a check lambda leaves only that lambda, but it does keep the index on
         // the next line from reading an empty list.
         ASSERT_EQ(m.ImagingNodesOf("A1").size(), 1u);
         EXPECT_FALSE(m.nodes.at(m.ImagingNodesOf("A1")[0]).enabled);
         EXPECT_EQ(m.ImagingNodesOf("B2").size(), 1u);
         EXPECT_TRUE(m.removed.empty());
       }},
      {"a refusing node, Repeat 3", false, 3,
       [](FakeMachine& m) {
         m.Plug("A1");
         const std::string id = m.AddImagingNode("A1", true, false);
         m.nodes[id].refusals = 10;
       },
       1, [](const FakeMachine& m) { EXPECT_EQ(m.state_calls.size(), 1u + 4u); }},
      {"a refusing node, Repeat 0", false, 0,
       [](FakeMachine& m) {
         m.Plug("A1");
         const std::string id = m.AddImagingNode("A1", true, false);
         m.nodes[id].refusals = 10;
       },
       1, [](const FakeMachine& m) { EXPECT_EQ(m.state_calls.size(), 2u); }},
      {"a refusal that ends in the re-check", false, 3,
       [](FakeMachine& m) {
         m.Plug("A1");
         const std::string id = m.AddImagingNode("A1", true, false);
         m.nodes[id].refusals = 2;
       },
       1,
       [](const FakeMachine& m) {
         // The first pass is refused once, the re-check is refused once more and then succeeds: 3
         // calls.
         EXPECT_EQ(m.state_calls.size(), 3u);
         EXPECT_TRUE(m.nodes.at(m.ImagingNodesOf("A1")[0]).enabled);
       }},
      {"the volume gone during the install", false, 3,
       [](FakeMachine& m) {
         m.Plug("A1");
         // Unplugs the scanner in the middle of the driver update. The installation is not undone:
         // the node stays but ends up disabled, ready for the scanner's return.
         m.during_update = [&m] { m.Unplug("A1"); };
       },
       0,
       [](const FakeMachine& m) {
         ASSERT_EQ(m.ImagingNodesOf("A1").size(), 1u);
         EXPECT_FALSE(m.nodes.at(m.ImagingNodesOf("A1")[0]).enabled);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine = FakeMachine{};
    // Replacing the machine does not touch this counter, so it would otherwise add up over the
    // rows.
    rechecks = 0;
    c.before(machine);
    // The first setting is DoReplace, the opposite of the table's multi_scanner, hence the
    // negation.
    CDUNE9XMonitorModule module = Module({!c.multi_scanner, c.repeat});
    module.EnumerateDevices();
    EXPECT_EQ(rechecks, c.rechecks);
    // Zero live scopes means the sweep gave up each scope it took, on the rows with a re-check
    // too.
    EXPECT_EQ(services_stopped, 0) << "the services are started again";
    c.check(machine);
  }
}

TEST_F(MonitorPassTest, ReplaceModeIsOneWhileAReplacementRunsAndZeroAfterIt) {
  MakeModelKey();
  machine.Plug("A1");
  // Starts at a value the mode never takes, so the test fails if the update callback does not run.
  std::uint32_t during = 0xFFFFFFFF;
  // The callback runs inside the driver update, the one moment at which a test can observe the
  // mode while the replacement is under way.
  machine.during_update = [&] { during = ReplaceMode(); };
  Module().EnumerateDevices();
  EXPECT_EQ(during, 1u);
  EXPECT_EQ(ReplaceMode(), 0u);
}

// A failure after the node's registration takes the node away again, so no
// driverless node is left behind and later sweeps do not pile them up.
TEST_F(MonitorPassTest, AFailedInstallationLeavesNoNodeBehind) {
  for (DriverUpdate update : {DriverUpdate::ModuleMissing, DriverUpdate::ExportMissing, DriverUpdate::Fails}) {
    machine = FakeMachine{};
    // The notifications belong to the fixture, not the machine, so they must be cleared for each
    // kind of failure.
    notified.clear();
    machine.update = update;
    machine.Plug("A1");
    CDUNE9XMonitorModule module = Module();
    module.EnumerateDevices();
    // The second sweep shows that a failed attempt is tried again and cleaned up again, with
    // nothing accumulating.
    module.EnumerateDevices();
    std::size_t imaging = 0;
    // Adds 1 for each imaging node, since the comparison converts to 0 or 1.
    for (const auto& [id, node] : machine.nodes) imaging += node.kind == testing::FakeNode::Kind::Imaging;
    EXPECT_EQ(imaging, 0u) << static_cast<int>(update);
    EXPECT_EQ(machine.removed.size(), 2u) << "one attempt per sweep";
    // Two sweeps with a start and an end call each make 4. The ASSERT also guards the index below.
    ASSERT_EQ(notified.size(), 4u);
    EXPECT_EQ(notified[1], std::make_pair(0, 2));
  }
}

TEST_F(MonitorPassTest, InstallationStepsThatFailBeforeANodeCreateNone) {
  machine.Plug("A1");
  machine.inf_class_fails = true;
  CDUNE9XMonitorModule module = Module();
  // Calls the installation directly, without a sweep, so its return value can be checked.
  EXPECT_FALSE(module.InstallImagingDriver(FakeMachine::SymbolicName("A1")));
  EXPECT_TRUE(machine.ImagingNodesOf("A1").empty());

  machine.inf_class_fails = false;
  EXPECT_FALSE(module.InstallImagingDriver("\\\\?\\no-usb-in-this-name"));
  // This name yields no USB id, which shows only after the node exists, so the node is removed
  // again. The count of 1 also shows that the earlier failed attempt had nothing to remove.
  EXPECT_EQ(machine.removed.size(), 1u) << "ids that cannot be saved remove the new node";
}

TEST_F(MonitorPassTest, ARestartAskedForIsPassedOn) {
  machine.update = DriverUpdate::AsksRestart;
  machine.Plug("A1");
  Module().EnumerateDevices();
  EXPECT_EQ(restarts, Strings{FakeMachine::SymbolicName("A1")});

  machine = FakeMachine{};
  restarts.clear();
  machine.Plug("B2");
  const std::string id = machine.AddImagingNode("B2", true, false);
  // One refusal means the first pass fails and the re-check succeeds, yet the restart is passed on
  // just once.
  machine.nodes[id].refusals = 1;
  Module().EnumerateDevices();
  EXPECT_EQ(restarts.size(), 1u);
}

TEST_F(MonitorPassTest, UninstallStorageDeviceRemovesOnlyThatScannersNodes) {
  machine.Plug("A1");
  machine.Plug("B2");
  // Another maker's disk with the same serial: matching on the serial alone would wrongly remove
  // it.
  machine.nodes["USBSTOR\\DISK&VEN_OTHER&PROD_THING\\A1&0"].kind = testing::FakeNode::Kind::Disk;
  const std::size_t before = machine.nodes.size();
  CDUNE9XMonitorModule module = Module();
  module.UninstallStorageDevice("");
  EXPECT_EQ(machine.nodes.size(), before) << "an empty id removes nothing";
  module.UninstallStorageDevice(FakeMachine::DiskId("A1"));
  EXPECT_EQ(machine.removed.size(), 3u);
  EXPECT_FALSE(machine.nodes.count(FakeMachine::DiskId("A1")));
  EXPECT_FALSE(machine.nodes.count("USB\\VID_E7A2&PID_04DD\\A1"));
  EXPECT_TRUE(machine.nodes.count(FakeMachine::DiskId("B2")));
  EXPECT_TRUE(machine.nodes.count("USBSTOR\\DISK&VEN_OTHER&PROD_THING\\A1&0"));

  // A product whose name merely begins with the scanner's has no serial of
  // the scanner: its disk goes alone, the scanner's USB node with the same
  // serial stays.
  machine.Plug("C3");
  const std::string longer = "USBSTOR\\DISK&VEN_KESTRELN&PROD_DUNESKIPPER_9XL&REV_1.00\\C3&0";
  machine.nodes[longer].kind = testing::FakeNode::Kind::Disk;
  // Drops the three removals of A1 so the comparison below sees only the last call's.
  machine.removed.clear();
  module.UninstallStorageDevice(longer);
  EXPECT_EQ(machine.removed, Strings{longer});
  EXPECT_TRUE(machine.nodes.count("USB\\VID_E7A2&PID_04DD\\C3"));
}

TEST_F(MonitorPassTest, OffLineRemovals) {
  // A disk with a generated id (no serial) that is not present, and a
  // present one that stays.
  const std::string generated = "USBSTOR\\DISK&VEN_KESTRELN&PROD_DUNESKIPPER_9X&REV_1.00\\7&1A2B&0&0";
  machine.nodes[generated].kind = testing::FakeNode::Kind::Disk;
  machine.nodes[generated].present = false;
  machine.Plug("B2");
  CDUNE9XMonitorModule module = Module();
  module.UninstallOffLineStorageDevices();
  // B2's disk is present and must not appear in this list.
  EXPECT_EQ(machine.removed, Strings{generated});

  machine.AddImagingNode("A1", false, false);
  machine.AddImagingNode("B2", true, true);
  const std::string other = "ROOT\\IMAGE\\0099";
  // The product id is 04d3, not the 04DD of this model, so the removal must pass this node by even
  // though its other parts look alike.
  machine.nodes[other].symbolic_name = "\\\\?\\usb#vid_e7a2&pid_04d3#X#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  machine.removed.clear();
  // The map is what protects imaging nodes here: with none given, B2's node goes too although its
  // scanner is plugged in.
  module.UninstallOffLineImagingDevices({});
  EXPECT_EQ(machine.removed.size(), 2u) << "an empty map removes every imaging node of the model";
  EXPECT_TRUE(machine.nodes.count(other));
}

TEST_F(MonitorPassTest, NodesAnInstallationLeftHalfMadeGoBeforeTheNextOne) {
  // What a monitor ended mid-installation leaves: a node without a driver,
  // or one whose SymbolicName no lookup reads (not REG_SZ). Either would be
  // bound by the next driver update too and carry the scanner's name twice.
  // A full disk at the installation leaves one with the scanner's name and
  // no device installation, which the sweep would only enable.
  const struct {
    const char* name;
    bool has_interface;
    bool attached;
    // Defaults to false, so the first three rows can leave it out.
    bool named_uninstalled = false;
  } cases[] = {
      {"no driver, scanner attached", false, true},
      {"no driver, scanner detached", false, false},
      {"unreadable name, scanner attached", true, true},
      {"named, no device installation, scanner attached", true, true, true},
      {"named, no device installation, scanner detached", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    machine = FakeMachine();
    machine.Plug("A1");
    // Plugging in and then unplugging leaves a scanner the machine has known but that is now
    // detached, unlike one never seen.
    if (!c.attached) machine.Unplug("A1");
    const std::string kept = machine.AddImagingNode("B2", false, false);
    const std::string other_model = "ROOT\\IMAGE\\0098";
    machine.nodes[other_model].hardware_ids = {"OTHER_PNP_ID"};
    std::string half_made;
    // Creates the node directly on the fake, stopping where an interrupted installation would have
    // stopped.
    ASSERT_EQ(machine.CreateRootDevice({}, kImagingHardwareId, half_made), kErrorSuccess);
    machine.nodes[half_made].has_interface = c.has_interface;
    if (c.named_uninstalled) {
      machine.nodes[half_made].symbolic_name = FakeMachine::SymbolicName("A1");
      machine.nodes[half_made].device_installed = false;
    }
    // Clears anything recorded during the set-up, so the list below holds the sweep's removals
    // only.
    machine.removed.clear();

    Module(MonitorSettings{false, 3}).EnumerateDevices();  // no replace mode: B2's node may stay
    EXPECT_EQ(machine.removed, Strings{half_made});
    // With the scanner attached, the half-made node is removed and a whole one installed in its
    // place; with it detached, no new node is made.
    EXPECT_EQ(machine.ImagingNodesOf("A1").size(), c.attached ? 1u : 0u);
    // The scanner's node and the other scanner's: nothing else carries the id.
    EXPECT_EQ(machine.NodesWithHardwareId(kImagingHardwareId)->size(), c.attached ? 2u : 1u);
    EXPECT_TRUE(machine.nodes.count(kept)) << "a whole node of another scanner stays";
    // Its hardware id differs, so the clean-up must not take it, even though it sits under the
    // same ROOT\IMAGE branch.
    EXPECT_TRUE(machine.nodes.count(other_model));
  }
}

}  // namespace
}  // namespace monitor
