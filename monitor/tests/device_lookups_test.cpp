// The scanner's volume naming rule, and the lookups on a machine's device
// tree with scanner disks and imaging nodes present, absent and disabled.
#include "monitor/device_lookups.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>

#include "platform/devices/device_list.h"
#include "platform/devices/device_tree.h"
#include "platform/files/path_mapping.h"
#include "platform/registry/registry_key.h"
#include "emulator/tests/host_process.h"
#include "platform/testing/temp_machine_root.h"
#include "platform/text/case_fold.h"

// Checks the scanner naming rule as a plain function, then the machine's lookups built on it, in
// three settings. The table test passes ids as text and touches no machine. The DeviceLookups
// tests write device nodes and registry values below the fixture's own machine root, then ask
// lookups_ what it finds there. The emulated test lets a separate control process change the bus,
// and environ hands that process this one's environment. Names are built from a disk's serial, so
// a disk and an imaging node belong together only when their names agree.
extern char** environ;

namespace monitor {
namespace {

using namespace platform;

// The name expected for serial A1B2C3. The table test compares it byte for byte, so its mix of
// cases (vid_e7a2 but pid_04DD) matters there; the lookups must match it in any case.
constexpr const char* kName = "\\\\?\\usb#vid_e7a2&pid_04DD#A1B2C3#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

// In the first row the segment after the product field is "A1B2C3&0", and cutting it before its
// last '&' leaves A1B2C3. The generated id 7&2A3B4C5D&0&000 is cut to 7&2A3B4C5D&0, which still
// holds an '&', so it gives no name. In the row with two product texts, the first runs on into 9XL
// and is passed over, and the second supplies the serial.
TEST(ImagingDeviceSymbolicName, NamingRule) {
  const struct {
    const char* id;
    const char* name;
    // True only where an '&' is left in the segment. A foreign product or an empty serial also
    // gives an empty name, but with false, so the two outcomes can be told apart.
    bool no_serial;
  } cases[] = {
      // A disk id and the same disk's interface path give one name; lower case input too.
      {"USBSTOR\\DISK&VEN_KESTRELN&PROD_DUNESKIPPER_9X&REV_0100\\A1B2C3&0", kName, false},
      {"\\\\?\\USBSTOR#Disk&Ven_Kestreln&Prod_Duneskipper_9X&Rev_0100#A1B2C3&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
       kName, false},
      {"usbstor\\disk&ven_kestreln&prod_duneskipper_9x&rev_0100\\a1b2c3&0", kName, false},
      {"USBSTOR\\DISK&VEN_KESTRELN&PROD_DUNESKIPPER_9X\\A1B2C3", kName, false},  // no '&': the whole segment
      {"USBSTOR\\DISK&VEN_KESTRELN&PROD_DUNESKIPPER_9X\\7&2A3B4C5D&0&000", "", true},  // generated id
      {"USBSTOR\\DISK&VEN_KESTRELN&PROD_DUNESKIPPER_9X", "", false},  // the text at the end
      {"USBSTOR\\DISK&VEN_KESTRELN&PROD_DUNESKIPPER_9X\\&0", "", false},  // empty serial
      {"USBSTOR\\DISK&VEN_OTHER&PROD_DISK\\A1B2C3&0", "", false},
      {"USBSTOR\\DISK&VEN_KESTRELN&PROD_DUNESKIPPER_9XL&REV_0100\\A1B2C3&0", "", false},  // another product
      {"USBSTOR\\DISK&XVEN_KESTRELN&PROD_DUNESKIPPER_9X\\A1B2C3&0", "", false},
      {"USBSTOR\\DISK&VEN_KESTRELN&PROD_DUNESKIPPER_9XL\\X&0\\VEN_KESTRELN&PROD_DUNESKIPPER_9X\\A1B2C3&0", kName, false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected value, so a call that leaves the flag unwritten fails
    // its row.
    bool no_serial = !c.no_serial;
    EXPECT_EQ(ImagingDeviceSymbolicNameFromVolumeInstanceId(c.id, no_serial), c.name) << c.id;
    EXPECT_EQ(no_serial, c.no_serial) << c.id;
  }
  bool no_serial = false;
  std::string format = ImagingDeviceSymbolicNameFromVolumeInstanceId(
      "USBSTOR\\DISK&VEN_KESTRELN&PROD_DUNESKIPPER_9X\\%S%N%X&0", no_serial);
  EXPECT_EQ(format, "\\\\?\\usb#vid_e7a2&pid_04DD#%S%N%X#{6bdd1fc6-810f-11d0-bec7-08002be2092f}")
      << "the serial is text, never a format";
}

// Seeds disks by interface path and asks for them by instance id, so the tests also cover the step
// from one form to the other.
class DeviceLookups : public platform::testing::MachineRootTest {
 protected:
  static std::string disk_path(const std::string& serial_segment) {
    return "\\\\?\\USBSTOR#DISK&VEN_KESTRELN&PROD_DUNESKIPPER_9X&REV_0100#" + serial_segment + "#" + std::string(platform::kDiskInterfaceClass);
  }
  static std::string disk_id(const std::string& serial_segment) {
    return "USBSTOR\\DISK&VEN_KESTRELN&PROD_DUNESKIPPER_9X&REV_0100\\" + serial_segment;
  }

  // Each disk takes the next number for its driver key, ending in \1, \2 and so on, so that no two
  // disks of a test share one. A failed ASSERT ends this helper only, not the test that called it.
  void seed_disk(const std::string& path, bool present) {
    SeededNode node;
    node.interface_path = path;
    node.driver_key = "{4d36e967-e325-11ce-bfc1-08002be10318}\\" + std::to_string(next_disk_++);
    node.present = present;
    ASSERT_EQ(seed_device_node(root(), node), kErrorSuccess);
  }

  // The type is a parameter so that a test can store the right characters under a wrong registry
  // type.
  void seed_imaging(const std::string& instance, const std::string& symbolic_name, RegType type = kRegSz,
                    bool enabled = true) {
    SeededNode node;
    node.interface_path = "\\\\?\\ROOT#IMAGE#" + instance + "#" + std::string(kImagingClassGuid);
    node.driver_key = std::string(kImagingClassGuid) + "\\" + instance;
    node.hardware_ids = {"DUNE9X_DRIVER_PNP_ID"};
    node.enabled = enabled;
    ASSERT_EQ(seed_device_node(root(), node), kErrorSuccess);
    RegistryKey key;
    ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine)
                  .create(std::string(kClassKeyRoot) + node.driver_key, kKeyAllAccess, key),
              kErrorSuccess);
    // Registry strings are UTF-16LE, so each character gets a zero high byte: "A1" becomes 41 00
    // 31 00, then 00 00 as terminator. This holds for ASCII names only. A multi-string needs a
    // second terminator to close its list.
    std::vector<std::uint8_t> data;
    for (char c : symbolic_name) data.insert(data.end(), {static_cast<std::uint8_t>(c), 0});
    data.insert(data.end(), {0, 0});
    if (type == kRegMultiSz) data.insert(data.end(), {0, 0});
    ASSERT_EQ(key.set_value("SymbolicName", type, data), kErrorSuccess);
  }

  MachineScannerLookups lookups_{root()};
  int next_disk_ = 1;
};

TEST_F(DeviceLookups, AnEmptyMachineHasNothing) {
  VolumeMap map;
  lookups_.ListOnLineVolumeDevices(map);
  EXPECT_TRUE(map.empty());
  EXPECT_FALSE(lookups_.IsDeviceOn(kName));
  EXPECT_FALSE(lookups_.IsNewImagingDeviceOn());
  EXPECT_FALSE(lookups_.FindImagingDevice(kName));
  EXPECT_FALSE(lookups_.IsImagingDeviceEnabled(kName));
  EXPECT_FALSE(lookups_.IsVolumeDeviceOnLine(disk_id("A1B2C3&0")));
}

// Of four disks just one may count: OFFLINE is absent, the generated id has no name, and the last
// is another vendor's.
TEST_F(DeviceLookups, PresentAndAbsentScannerDisks) {
  seed_disk(disk_path("A1B2C3&0"), true);
  seed_disk(disk_path("OFFLINE&0"), false);
  seed_disk(disk_path("7&2A3B&0&1"), true);  // generated id: no name
  seed_disk("\\\\?\\USBSTOR#DISK&VEN_OTHER&PROD_STICK#S1&0#" + std::string(platform::kDiskInterfaceClass), true);

  EXPECT_TRUE(lookups_.IsDeviceOn(kName));
  EXPECT_TRUE(lookups_.IsDeviceOn("\\\\?\\USB#VID_E7A2&PID_04DD#a1b2c3#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}"));
  EXPECT_FALSE(lookups_.IsDeviceOn("\\\\?\\usb#vid_e7a2&pid_04DD#OFFLINE#{6bdd1fc6-810f-11d0-bec7-08002be2092f}"));
  EXPECT_TRUE(lookups_.IsVolumeDeviceOnLine(disk_id("a1b2c3&0")));
  EXPECT_FALSE(lookups_.IsVolumeDeviceOnLine(disk_id("OFFLINE&0")));
  VolumeMap map;
  lookups_.ListOnLineVolumeDevices(map);
  // The key is the upper-cased name, while the value is the disk's instance id, not the interface
  // path it was seeded with.
  EXPECT_EQ(map, (VolumeMap{{platform::ascii_upper(kName), disk_id("A1B2C3&0")}}));

  EXPECT_TRUE(lookups_.IsNewImagingDeviceOn()) << "no imaging node yet";
  // The disk is unchanged; a node carrying its name is all it takes for the scanner to stop being
  // new.
  seed_imaging("0000", kName);
  EXPECT_FALSE(lookups_.IsNewImagingDeviceOn());
}

// The ids differ in revision and in the digit after '&', yet both segments are cut to A1B2C3. They
// share one map key, and the second disk's id replaces the first's.
TEST_F(DeviceLookups, TwoVolumesOfOneNameLeaveTheLastId) {
  seed_disk(disk_path("A1B2C3&0"), true);
  seed_disk("\\\\?\\USBSTOR#DISK&VEN_KESTRELN&PROD_DUNESKIPPER_9X&REV_0200#A1B2C3&1#" + std::string(platform::kDiskInterfaceClass),
            true);
  VolumeMap map;
  lookups_.ListOnLineVolumeDevices(map);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.begin()->second, "USBSTOR\\DISK&VEN_KESTRELN&PROD_DUNESKIPPER_9X&REV_0200\\A1B2C3&1");
}

TEST_F(DeviceLookups, ImagingNodesByTheirSymbolicName) {
  const std::string other = "\\\\?\\usb#vid_e7a2&pid_04DD#ZZZ#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  const struct {
    std::string instance;
    std::string symbolic_name;
    RegType type;
    bool enabled;
    // Differs from enabled_found only in the disabled row: finding a node ignores its state. The
    // expandable and multi-string rows hold the same name and still must not match.
    bool found;
    bool enabled_found;
  } cases[] = {
      {"0000", kName, kRegSz, true, true, true},
      {"0000", platform::ascii_upper(kName), kRegSz, true, true, true},  // letter case differs
      {"0000", kName, kRegSz, false, true, false},                       // disabled
      {"0000", kName, kRegExpandSz, true, false, false},
      {"0000", kName, kRegMultiSz, true, false, false},
      {"0000", other, kRegSz, true, false, false},
  };
  for (const auto& c : cases) {
    // Each row seeds instance 0000 over the row before. The last row leaves another scanner's name
    // there, which the check after the loop needs as the node to get past.
    seed_imaging(c.instance, c.symbolic_name, c.type, c.enabled);
    EXPECT_EQ(lookups_.FindImagingDevice(kName), c.found) << c.symbolic_name << " " << c.type << " " << c.enabled;
    EXPECT_EQ(lookups_.IsImagingDeviceEnabled(kName), c.enabled_found) << c.symbolic_name << " " << c.type;
  }
  // A later node of the name is found past one that doesn't match.
  seed_imaging("0001", kName);
  EXPECT_TRUE(lookups_.FindImagingDevice(kName));
  EXPECT_TRUE(lookups_.IsImagingDeviceEnabled(kName));
}

TEST_F(DeviceLookups, TraceLinesOfTheNewDeviceSearch) {
  seed_disk(disk_path("A1B2C3&0"), true);
  ASSERT_EQ(create_windows_directories("C:\\Log", root()), kErrorSuccess);
  EXPECT_TRUE(lookups_.IsNewImagingDeviceOn());
  // The log is named by its Windows path but lies below the test's machine root, so it has to be
  // mapped before it can be opened.
  std::ifstream log(map_windows_path("C:\\Log\\DUNE9XMonitor.log", root()).host());
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("IsNewImagingDeviceOn START"), std::string::npos) << text;
  // Results are logged as eight digits. The 00000000 here says that no node has the disk's name,
  // and that is why the search ends with 00000001.
  EXPECT_NE(text.find("IsNewImagingDeviceOn FindImagingDevice - " + std::string(kName) + ", 00000000"), std::string::npos);
  EXPECT_NE(text.find("IsNewImagingDeviceOn END bRet - 00000001"), std::string::npos);
}

// Runs the emulator's control tool to its end; its exit code. The bus and
// the device tree have changed when it returns.
int devctl(std::vector<std::string> words) {
  // The program path goes in first because argv then keeps pointers into these strings; inserting
  // afterwards could move them.
  words.insert(words.begin(), DUNE9X_DEVCTL_PATH);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // An error is returned directly, not through errno. Both a failed start and a tool ended by a
  // signal give -1, which no caller's expected 0 can match.
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class EmulatedScannerLookups : public DeviceLookups {
 protected:
  void TearDown() override {
    // The emulator host goes on running after devctl has ended, so it is stopped here. The pid
    // must be positive, since kill takes zero or a negative number as a process group.
    if (const pid_t host = emulator::testing::host_pid(root().run_dir()); host > 0) ::kill(host, SIGKILL);
  }
};

// One scanner goes through its whole life here, and each step builds on the last: attached, given
// an imaging node, detached, joined by a scanner without a serial, attached again.
TEST_F(EmulatedScannerLookups, FollowTheScannerOnTheBus) {
  const std::string name = "\\\\?\\usb#vid_e7a2&pid_04DD#D9XEMU00001#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  const std::string disk = "USBSTOR\\DISK&VEN_KESTRELN&PROD_DUNESKIPPER_9X&REV_1.00\\D9XEMU00001&0";
  ASSERT_EQ(devctl({"list"}), 0);  // starts the hardware with its scanner attached
  EXPECT_TRUE(lookups_.IsDeviceOn(name));
  EXPECT_TRUE(lookups_.IsVolumeDeviceOnLine(disk));
  VolumeMap map;
  lookups_.ListOnLineVolumeDevices(map);
  EXPECT_EQ(map, (VolumeMap{{platform::ascii_upper(name), disk}}));
  EXPECT_TRUE(lookups_.IsNewImagingDeviceOn()) << "the scanner has no imaging node yet";
  EXPECT_FALSE(lookups_.FindImagingDevice(name));

  seed_imaging("0000", name);
  EXPECT_FALSE(lookups_.IsNewImagingDeviceOn());
  EXPECT_TRUE(lookups_.IsImagingDeviceEnabled(name));

  // Detaching takes away what rests on the disk, while the imaging node stays and can still be
  // found by name.
  ASSERT_EQ(devctl({"detach", "1"}), 0);
  EXPECT_FALSE(lookups_.IsDeviceOn(name));
  EXPECT_FALSE(lookups_.IsVolumeDeviceOnLine(disk));
  map.clear();
  lookups_.ListOnLineVolumeDevices(map);
  EXPECT_TRUE(map.empty());
  EXPECT_TRUE(lookups_.FindImagingDevice(name)) << "the node of a scanner that is not connected";

  // A scanner without a serial number: its disk is there, with no name.
  ASSERT_EQ(devctl({"add", "0xE7A2", "0x04DD", "-"}), 0);
  // The segment 7&EMU&0&2&0 loses only its last "&0" and keeps other '&'s. The disk is therefore
  // online by its id, yet neither listed nor taken for a new scanner.
  EXPECT_TRUE(lookups_.IsVolumeDeviceOnLine("USBSTOR\\DISK&VEN_KESTRELN&PROD_DUNESKIPPER_9X&REV_1.00\\7&EMU&0&2&0"));
  EXPECT_FALSE(lookups_.IsNewImagingDeviceOn());
  map.clear();
  lookups_.ListOnLineVolumeDevices(map);
  EXPECT_TRUE(map.empty());

  ASSERT_EQ(devctl({"attach", "1"}), 0);
  EXPECT_TRUE(lookups_.IsDeviceOn(name));
}

}  // namespace
}  // namespace monitor
