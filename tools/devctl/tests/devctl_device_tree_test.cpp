// Detach and attach from the control tool, seen in the device tree and by a
// service registered for disk-interface notices: nodes absent and present
// again, removal before arrival; a second scanner without serial number.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/tests/host_process.h"
#include "platform/devices/device_list.h"
#include "platform/devices/scanner_nodes.h"
#include "platform/machine/machine_db.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/sync/kernel_objects.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"

extern char** environ;

namespace platform {
namespace {

constexpr const char* kProgram = "C:\\Program Files\\Test\\DiskWatch.exe";
constexpr const char* kName = "DiskWatch";
constexpr std::uint32_t kLongWaitMs = 30000;
constexpr const char* kDisk1 = "USBSTOR\\DISK&VEN_KESTRELN&PROD_DUNESKIPPER_9X&REV_1.00\\D9XEMU00001&0";
constexpr const char* kDisk2 = "USBSTOR\\DISK&VEN_KESTRELN&PROD_DUNESKIPPER_9X&REV_1.00\\7&EMU&0&2&0";
constexpr const char* kDiskPath1 =
    "\\\\?\\usbstor#disk&ven_kestreln&prod_duneskipper_9x&rev_1.00#D9XEMU00001&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
constexpr const char* kDiskPath2 =
    "\\\\?\\usbstor#disk&ven_kestreln&prod_duneskipper_9x&rev_1.00#7&EMU&0&2&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

// Runs the control tool to its end; its exit code.
int devctl(std::vector<std::string> words) {
  words.insert(words.begin(), DUNE9X_DEVCTL_PATH);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DevctlDeviceTree : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    testing::install_file(root(), TEST_SERVICE_PROGRAM, kProgram);
    ServiceConfig config;
    config.name = kName;
    config.display_name = kName;
    config.binary_path = std::string("\"") + kProgram + "\" " + kName + " notify " + std::string(kDiskInterfaceClass);
    ASSERT_EQ(create_service(config), kErrorSuccess);
    control_seen_ = Event::create(EventReset::kAuto, false, "Global\\DUNE9XTestServiceControl").object;
  }
  void TearDown() override {
    ServiceStatus status;
    if (query_service_status(kName, status) == kErrorSuccess && status.process_id != 0) {
      ::kill(static_cast<pid_t>(status.process_id), SIGKILL);
    }
    if (const pid_t host = emulator::testing::host_pid(root().run_dir()); host > 0) ::kill(host, SIGKILL);
  }
  void start_watching() {
    ASSERT_EQ(start_service(kName), kErrorSuccess);
    ServiceStatus status;
    ASSERT_EQ(wait_for_service_state(kName, kServiceRunning, kLongWaitMs, status), kErrorSuccess);
  }
  std::string notices() {
    std::ifstream in(root().directory() / "service-controls.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void wait_for_notices(std::size_t count) {
    for (;;) {
      const std::string log = notices();
      if (static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')) >= count) return;
      ASSERT_EQ(control_seen_.wait(kLongWaitMs), kWaitObject0) << log;
    }
  }
  std::vector<std::string> disks(std::uint32_t flags) {
    std::vector<DeviceNode> nodes;
    EXPECT_EQ(list_device_nodes(root(), kDiskInterfaceClass, kDigcfDeviceInterface | flags, nodes), kErrorSuccess);
    std::vector<std::string> out;
    for (const DeviceNode& node : nodes) out.push_back(node.instance_id);
    return out;
  }
  std::vector<std::string> present_of_all_classes() {
    std::vector<DeviceNode> nodes;
    EXPECT_EQ(list_device_nodes(root(), "", kDigcfAllClasses | kDigcfPresent, nodes), kErrorSuccess);
    std::vector<std::string> out;
    for (const DeviceNode& node : nodes) out.push_back(node.instance_id);
    return out;
  }

  Event control_seen_;
};

TEST_F(DevctlDeviceTree, DetachAndAttachReachTheTreeAndTheDiskWatcherInOrder) {
  // The first look starts the hardware: its scanner is attached.
  ASSERT_EQ(devctl({"list"}), 0);
  EXPECT_EQ(disks(kDigcfPresent), std::vector<std::string>{kDisk1});
  EXPECT_EQ(present_of_all_classes().size(), 3u);  // USB, disk, volume
  start_watching();

  ASSERT_EQ(devctl({"detach", "1"}), 0);
  wait_for_notices(1);
  EXPECT_TRUE(disks(kDigcfPresent).empty());
  EXPECT_EQ(disks(0), std::vector<std::string>{kDisk1});
  EXPECT_TRUE(present_of_all_classes().empty());

  ASSERT_EQ(devctl({"attach", "1"}), 0);
  wait_for_notices(2);
  EXPECT_EQ(disks(kDigcfPresent), std::vector<std::string>{kDisk1});
  EXPECT_EQ(notices(), std::string("11 8004 ") + kDiskPath1 + "\n11 8000 " + kDiskPath1 + "\n");

  // A second scanner, one without a serial number in its id.
  ASSERT_EQ(devctl({"add", "0xE7A2", "0x04DD", "-"}), 0);
  wait_for_notices(3);
  EXPECT_EQ(disks(kDigcfPresent), (std::vector<std::string>{kDisk1, kDisk2}));
  ASSERT_EQ(devctl({"detach", "2"}), 0);
  wait_for_notices(4);
  EXPECT_EQ(disks(kDigcfPresent), std::vector<std::string>{kDisk1});
  EXPECT_EQ(notices(), std::string("11 8004 ") + kDiskPath1 + "\n11 8000 " + kDiskPath1 + "\n11 8000 " + kDiskPath2 +
                           "\n11 8004 " + kDiskPath2 + "\n");
}

TEST_F(DevctlDeviceTree, ADetachTheMachineCannotRecordFailsAndChangesNothing) {
  // The hardware gives up on a locked machine database after half a second.
  ::setenv("DUNE9X_MACHINE_DB_BUSY_MS", "500", 1);
  ASSERT_EQ(devctl({"list"}), 0);
  ::unsetenv("DUNE9X_MACHINE_DB_BUSY_MS");
  start_watching();
  {
    MachineDb holder(root());
    holder.exec("BEGIN EXCLUSIVE");
    EXPECT_EQ(devctl({"detach", "1"}), 3) << "a detach that did not take effect has an exit code of its own";
    EXPECT_EQ(devctl({"attach", "1"}), 0) << "attached still: nothing to record";
    EXPECT_EQ(devctl({"add", "0xE7A2", "0x04DD", "LOCKED01"}), 3) << "an add that did not take effect";
    holder.exec("COMMIT");
  }

  // The tree, the bus and the watcher agree: the scanner is still there.
  EXPECT_EQ(disks(kDigcfPresent), std::vector<std::string>{kDisk1});
  EXPECT_EQ(notices(), "");

  // Once the database is free, the next change is the detach itself.
  ASSERT_EQ(devctl({"detach", "1"}), 0);
  wait_for_notices(1);
  EXPECT_TRUE(disks(kDigcfPresent).empty());
  EXPECT_EQ(notices(), std::string("11 8004 ") + kDiskPath1 + "\n");
  // The refused add left nothing on the bus: trying again adds the scanner.
  EXPECT_EQ(devctl({"add", "0xE7A2", "0x04DD", "LOCKED01"}), 0) << "the refused add left its scanner on the bus";
}

}  // namespace
}  // namespace platform
