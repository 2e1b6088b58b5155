// The scanner's device on the road a user takes: the package installed by
// its installer, the emulated scanner attached, its node installed by the
// monitor. Repairs keep one device per scanner; a repair that fails gives
// the scanner back its bound node, HAL copy and running service; a monitor
// killed inside the node's device installation finishes it at its next
// start; one that fails (a read-only folder, a full disk) is made by the
// next arrival or start once the cause is gone, also when the whole
// machine's disk was full.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "emulator/host/host_client.h"
#include "platform/devices/device_installation.h"
#include "platform/devices/device_list.h"
#include "platform/devices/device_setup.h"
#include "platform/devices/device_tree.h"
#include "platform/files/file_handle.h"
#include "platform/files/path_mapping.h"
#include "platform/installer/installer_database.h"
#include "platform/registry/registry_key.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/testing/temp_machine_root.h"
#include "platform/text/case_fold.h"
#include "tools/package_maker/tests/run_to_end.h"
#include "tools/package_maker/tests/small_disk.h"
#include "tools/system_programs/machine_setup.h"

namespace monitor {
namespace {

namespace fs = std::filesystem;
using namespace platform;

constexpr const char* kMonitorService = "DUNE9XMonitor";
constexpr std::uint32_t kLongWaitMs = 60000;

std::vector<std::uint8_t> FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class InstalledDeviceRoad : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    system_programs::SetUpMachine(root());
    package_ = root().directory() / "DUNE9X.msi";
    fs::copy_file(PACKAGE_FILE, package_);
    bus_ = std::make_unique<emulator::HostClient>(root().run_dir(), emulator::default_host_program());
    Bus("detach 1");  // the scanner comes after the package
  }
  void TearDown() override {
    ::unsetenv(kKillAtInstallationStepVariable);
    ::unsetenv(kKillOnceMarkerVariable);
    for (const std::string& service : Services()) {
      ServiceStatus status;
      stop_service_and_wait(service, 20000, status);
    }
  }

  void Bus(const std::string& command) {
    std::string reply;
    EXPECT_TRUE(bus_->control(command, reply).ok) << command << ": " << reply;
  }
  std::uint32_t Run(const std::vector<std::string>& arguments, const std::string& name, std::uint32_t expected = 0) {
    return package_maker::testing::RunToEnd(arguments, root().directory() / (name + ".txt"), expected);
  }
  std::uint32_t Installer(const char* mode, std::uint32_t expected = 0) {
    return Run({SEQUENCE_RUNNER_PROGRAM, package_.string(), mode}, std::string(mode) + std::to_string(++runs_),
               expected);
  }
  // A scan along the installed road: it waits for the scanner's device
  // installation and HAL service, then scans a sheet.
  bool Scans() {
    Bus("load 1 synthetic 1");
    const fs::path pages = root().directory() / ("scan" + std::to_string(++scans_));
    return Run({SCAN_PROGRAM, "--road", "installed", "--output", pages.string()}, pages.filename().string()) == 0 &&
           fs::exists(pages / "page-001-front.png");
  }
  // Installs the package, attaches the scanner and scans through the node the monitor installs.
  void InstallAndAttach() {
    ASSERT_EQ(Installer("install"), 0u);
    Bus("attach 1");
    ASSERT_TRUE(Scans());
  }

  static std::vector<std::string> Services() {
    std::vector<std::string> services;
    RegistryKey key;
    if (RegistryKey::predefined(RootKey::LocalMachine)
            .open("SYSTEM\\CurrentControlSet\\Services", kKeyRead | kKeyWow64_64Key, key) == kErrorSuccess) {
      std::string name;
      for (std::uint32_t i = 0; key.enum_key(i, name) == kErrorSuccess; ++i) services.push_back(name);
    }
    return services;
  }
  static bool IsRunning(const std::string& service) {
    ServiceStatus status;
    return query_service_status(service, status) == kErrorSuccess && status.current_state == kServiceRunning;
  }
  // The per-device HAL services, with whether each runs.
  static std::map<std::string, bool> HalServices() {
    std::map<std::string, bool> services;
    for (const std::string& name : Services()) {
      if (name.starts_with("DUNE9XHK_")) services[name] = IsRunning(name);
    }
    return services;
  }

  // What the scanner's devices are: each bound imaging node with its driver
  // key's SymbolicName and HAL_PATH, whether that copy is there.
  struct Device {
    std::string instance_id;
    std::string symbolic_name;
    std::string hal_path;
    bool hal_copy = false;
    bool operator==(const Device&) const = default;
    friend void PrintTo(const Device& device, std::ostream* out) {
      *out << device.instance_id << " " << device.symbolic_name << " " << device.hal_path
           << (device.hal_copy ? "" : " (no copy)");
    }
  };
  std::vector<Device> Devices() const {
    std::vector<Device> devices;
    std::vector<DeviceNode> nodes;
    list_device_nodes(root(), kImagingClassGuid, kDigcfDeviceInterface, nodes);
    for (const DeviceNode& node : nodes) {
      if (node.driver_key.empty()) continue;
      Device device{node.instance_id, {}, {}, false};
      RegistryKey key;
      if (!node.driver_key.empty() &&
          RegistryKey::predefined(RootKey::LocalMachine)
                  .open(std::string(kClassKeyRoot) + node.driver_key, kKeyRead | kKeyWow64_64Key, key) ==
              kErrorSuccess) {
        key.get_string("SymbolicName", device.symbolic_name);
        key.get_string("HAL_PATH", device.hal_path);
      }
      std::error_code ignored;
      const MappedPath copy = map_windows_path(device.hal_path, root());
      device.hal_copy = !device.hal_path.empty() && copy && fs::is_regular_file(copy.host(), ignored);
      devices.push_back(device);
    }
    return devices;
  }
  // One bound device, the monitor's imaging node (never the scanner's USB
  // node), with its HAL copy, one HAL service and it runs.
  void ExpectOneWholeDevice(const std::string& when) {
    const std::vector<Device> devices = Devices();
    std::string listed;
    for (const Device& device : devices) listed += device.instance_id + " " + device.symbolic_name + " " + device.hal_path + "\n";
    ASSERT_EQ(devices.size(), 1u) << when << ":\n" << listed;
    EXPECT_NE(devices[0].symbolic_name.find("D9XEMU00001"), std::string::npos) << when;
    EXPECT_TRUE(devices[0].instance_id.starts_with("ROOT\\IMAGE\\")) << when << ": " << devices[0].instance_id;
    EXPECT_TRUE(devices[0].hal_copy) << when << ": " << devices[0].hal_path;
    const std::map<std::string, bool> hal = HalServices();
    EXPECT_EQ(hal.size(), 1u) << when;
    for (const auto& [name, running] : hal) EXPECT_TRUE(running) << when << ": " << name;
  }
  // The monitor's log once it holds `text`, within a bound.
  std::string MonitorLogWith(const std::string& text) const {
    const fs::path log = map_windows_path("C:\\Log\\DUNE9XMonitor.log", root()).value();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongWaitMs);
    std::string content;
    do {
      std::ifstream in(log);
      content.assign(std::istreambuf_iterator<char>(in), {});
      if (content.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return content;
  }

  // No half copy left anywhere below the program folders.
  std::vector<std::string> PartialCopies() const {
    std::vector<std::string> partial;
    for (const auto& entry : fs::recursive_directory_iterator(root().drive_c())) {
      if (entry.path().extension() == ".dune9x-new") partial.push_back(entry.path().string());
    }
    return partial;
  }

  fs::path package_;
  std::unique_ptr<emulator::HostClient> bus_;
  int runs_ = 0;
  int scans_ = 0;
};

TEST_F(InstalledDeviceRoad, ThreeRepairsLeaveOneDeviceAndOneHalServicePerScanner) {
  ASSERT_NO_FATAL_FAILURE(InstallAndAttach());
  ExpectOneWholeDevice("installed");
  const std::vector<Device> installed = Devices();
  for (int repair = 1; repair <= 3; ++repair) {
    ASSERT_EQ(Installer("install"), 0u) << "repair " << repair;
    EXPECT_TRUE(Scans()) << "repair " << repair;
    ExpectOneWholeDevice("repair " + std::to_string(repair));
    // The monitor's node again, with the same driver key values and HAL copy.
    EXPECT_EQ(Devices(), installed) << "repair " << repair;
  }
  EXPECT_TRUE(IsRunning(kMonitorService));
}

// A repair that fails gives the scanner back its device as it was: the
// bound node, its driver key, its HAL copy and running service, and the
// monitor runs.
enum class RepairFault { BadDifx, FileHeldOpen, ToolKilled };
struct FailedRepairCase {
  const char* name;
  RepairFault fault;
};
class FailedRepair : public InstalledDeviceRoad, public ::testing::WithParamInterface<FailedRepairCase> {};

TEST_P(FailedRepair, LeavesTheScannersDeviceBoundAndServed) {
  ASSERT_NO_FATAL_FAILURE(InstallAndAttach());
  const std::vector<Device> before = Devices();
  ASSERT_EQ(before.size(), 1u);
  std::optional<FileHandle> holder;
  switch (GetParam().fault) {
    case RepairFault::BadDifx:
      add_binary_row(package_, "DIFxAPIx", FileBytes(DIFX_BAD_ENVIRONMENT));
      break;
    case RepairFault::FileHeldOpen: {
      // A newer library the repair must replace, held open by another program.
      const char* held = "C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\DUNE9XQK.dll";
      std::vector<std::uint8_t> newer = FileBytes(map_windows_path(held, root()).value());
      newer.push_back(0);
      add_binary_row(package_, "DUNE9XQK.dll", newer);
      holder.emplace();
      ASSERT_EQ(FileHandle::open(held, kGenericRead, 0, CreationDisposition::OpenExisting, *holder), kErrorSuccess);
      break;
    }
    case RepairFault::ToolKilled:
      // The scanner's device installation ends its process at the HAL copy's
      // registration while the repair makes the device again.
      ::setenv(kKillAtInstallationStepVariable, "hal-register", 1);
      ::setenv(kKillOnceMarkerVariable, (root().directory() / "killed-once").c_str(), 1);
      break;
  }
  EXPECT_NE(Installer("install", 1603), 0u);
  if (GetParam().fault == RepairFault::ToolKilled) {
    EXPECT_TRUE(fs::exists(root().directory() / "killed-once"));
  }
  holder.reset();
  ::unsetenv(kKillAtInstallationStepVariable);
  ::unsetenv(kKillOnceMarkerVariable);

  ExpectOneWholeDevice("after the failed repair");
  const std::vector<Device> after = Devices();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(iequals(after[0].symbolic_name, before[0].symbolic_name)) << after[0].symbolic_name;
  EXPECT_TRUE(IsRunning(kMonitorService));
  EXPECT_TRUE(Scans());
  EXPECT_EQ(PartialCopies(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(EachFault, FailedRepair,
                         ::testing::Values(FailedRepairCase{"BadDifxLibrary", RepairFault::BadDifx},
                                           FailedRepairCase{"FileHeldOpen", RepairFault::FileHeldOpen},
                                           FailedRepairCase{"ToolKilled", RepairFault::ToolKilled}),
                         [](const ::testing::TestParamInfo<FailedRepairCase>& info) {
                           return std::string(info.param.name);
                         });

// The monitor killed at a step of the new node's device installation: the
// next start of the monitor finishes it, and the scanner scans. Killed as
// it begins, the node is bound and named yet nothing of its installation
// is written or marked (as a full disk may leave it): the start makes it.
class MonitorKilledInDeviceInstallation : public InstalledDeviceRoad,
                                          public ::testing::WithParamInterface<const char*> {};

TEST_P(MonitorKilledInDeviceInstallation, TheNextStartFinishesIt) {
  // Only the monitor the install starts installs the node.
  ::setenv(kKillAtInstallationStepVariable, GetParam(), 1);
  ::setenv(kKillOnceMarkerVariable, (root().directory() / "killed-once").c_str(), 1);
  ASSERT_EQ(Installer("install"), 0u);
  ServiceStatus status;
  ASSERT_EQ(query_service_status(kMonitorService, status), kErrorSuccess);
  ASSERT_EQ(status.current_state, kServiceRunning);
  Bus("attach 1");
  // The monitor ends itself at the step.
  ASSERT_EQ(wait_for_service_state(kMonitorService, kServiceStopped, kLongWaitMs, status), kErrorSuccess);
  ::unsetenv(kKillAtInstallationStepVariable);
  ::unsetenv(kKillOnceMarkerVariable);
  ASSERT_TRUE(fs::exists(root().directory() / "killed-once"));

  ASSERT_EQ(start_service(kMonitorService), kErrorSuccess);
  ASSERT_EQ(wait_for_service_state(kMonitorService, kServiceRunning, kLongWaitMs, status), kErrorSuccess);
  EXPECT_TRUE(Scans());
  ExpectOneWholeDevice(GetParam());
  EXPECT_EQ(PartialCopies(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(EachStep, MonitorKilledInDeviceInstallation,
                         ::testing::Values("begin", "hal-copy", "hal-rename", "hal-register"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* c = info.param; *c != '\0'; ++c) name += *c == '-' ? '_' : *c;
                           return name;
                         });

// The scanner attached while the folder of its HAL copy cannot take the
// copy (read-only, or a full disk): the monitor's driver update fails, its
// log names the cause, and the scanner has no half-made device. Once the
// folder is freed, the next arrival or the monitor's next start installs
// the device, and the scanner scans.
enum class FolderFault { ReadOnly, Full };
enum class NextTry { Replug, MonitorStart };
struct FailedInstallationCase {
  const char* name;
  FolderFault fault;
  NextTry next;
  const char* cause;  // as the monitor's log names it
};
class FailedDeviceInstallation : public InstalledDeviceRoad,
                                 public ::testing::WithParamInterface<FailedInstallationCase> {
 protected:
  void TearDown() override {
    InstalledDeviceRoad::TearDown();
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }

  // The folder of the HAL copies as this test's own mount: read-only, or a
  // small file system holding the folder's files and filled to the last byte.
  ::testing::AssertionResult Break(FolderFault fault) {
    folder_ = map_windows_path("C:\\Program Files\\Kestrelon\\DUNE9X", root()).value();
    if (fault == FolderFault::ReadOnly) {
      if (::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0) return Failed("bind");
      mounted_ = true;
      if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        return Failed("remount read-only");
      }
      return ::testing::AssertionSuccess();
    }
    const fs::path kept = root().directory() / "folder-files";
    fs::copy(folder_, kept, fs::copy_options::recursive);
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kept)) {
      if (entry.is_regular_file()) bytes += entry.file_size();
    }
    const std::string options = "size=" + std::to_string(bytes + (1u << 20)) + ",mode=0755";
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) return Failed("tmpfs");
    mounted_ = true;
    fs::copy(kept, folder_, fs::copy_options::recursive);
    filler_ = folder_ / "filler";
    const int fd = ::open(filler_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return Failed("filler");
    const std::vector<char> block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const int error = errno;
    ::close(fd);
    if (error != ENOSPC) return ::testing::AssertionFailure() << "filling: " << std::strerror(error);
    return ::testing::AssertionSuccess();
  }
  void Free(FolderFault fault) {
    if (fault == FolderFault::Full) {
      fs::remove(filler_);
      return;
    }
    ASSERT_EQ(::umount2(folder_.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    mounted_ = false;
  }
  ::testing::AssertionResult Failed(const char* what) const {
    return ::testing::AssertionFailure() << what << " " << folder_ << ": " << std::strerror(errno);
  }

  fs::path folder_;
  fs::path filler_;
  bool mounted_ = false;
};

TEST_P(FailedDeviceInstallation, IsMadeByTheNextArrivalOrStartOnceTheFolderIsFree) {
  // The mounts are this test's and its children's alone.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "no mount namespace of its own here: " << std::strerror(errno);
  }
  ASSERT_EQ(Installer("install"), 0u);
  ASSERT_TRUE(Break(GetParam().fault));
  Bus("attach 1");
  const std::string failed = "failed: " + std::string(GetParam().cause);
  // The failure, then the new node taken away.
  const std::string log = MonitorLogWith("InstallImagingDriver remove ROOT\\IMAGE\\");
  ASSERT_NE(log.find("InstallImagingDriver: the driver update of ROOT\\IMAGE\\"), std::string::npos) << log;
  ASSERT_NE(log.find(failed), std::string::npos) << log;
  ASSERT_NE(log.find("InstallImagingDriver remove ROOT\\IMAGE\\"), std::string::npos) << log;
  EXPECT_EQ(Devices(), std::vector<Device>{});
  EXPECT_EQ(HalServices(), (std::map<std::string, bool>{}));
  EXPECT_EQ(PartialCopies(), std::vector<std::string>{});

  if (GetParam().next == NextTry::Replug) {
    ASSERT_NO_FATAL_FAILURE(Free(GetParam().fault));
    Bus("detach 1");
    Bus("attach 1");
  } else {
    // Stopped between sweeps, freed, started again.
    ServiceStatus status;
    ASSERT_EQ(stop_service_and_wait(kMonitorService, kLongWaitMs, status), kErrorSuccess);
    EXPECT_EQ(Devices(), std::vector<Device>{});
    ASSERT_NO_FATAL_FAILURE(Free(GetParam().fault));
    ASSERT_EQ(start_service(kMonitorService), kErrorSuccess);
  }
  EXPECT_TRUE(Scans());
  ExpectOneWholeDevice(GetParam().name);
  EXPECT_EQ(PartialCopies(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    EachFault, FailedDeviceInstallation,
    ::testing::Values(
        FailedInstallationCase{"ReadOnlyThenReplug", FolderFault::ReadOnly, NextTry::Replug, "ERROR_ACCESS_DENIED (5)"},
        FailedInstallationCase{"ReadOnlyThenMonitorStart", FolderFault::ReadOnly, NextTry::MonitorStart,
                               "ERROR_ACCESS_DENIED (5)"},
        FailedInstallationCase{"FullDiskThenReplug", FolderFault::Full, NextTry::Replug, "ERROR_DISK_FULL (112)"},
        FailedInstallationCase{"FullDiskThenMonitorStart", FolderFault::Full, NextTry::MonitorStart,
                               "ERROR_DISK_FULL (112)"}),
    [](const ::testing::TestParamInfo<FailedInstallationCase>& info) { return std::string(info.param.name); });

// The whole machine on a small disk, filled to 200 KB free when the
// scanner is plugged in: the monitor's driver update fails and what it
// leaves (a node, with or without the scanner's name) cannot be taken away
// nor marked. Once the disk is freed, the next arrival or the monitor's
// next start makes the device's installation, and the scanner scans.
class FullMachineDiskAtArrival : public InstalledDeviceRoad, public ::testing::WithParamInterface<NextTry> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(package_maker::testing::MountSmallDisk(root().directory(), 192u << 20));
    mounted_ = true;
    InstalledDeviceRoad::SetUp();
  }
  void TearDown() override {
    InstalledDeviceRoad::TearDown();
    bus_.reset();
    if (mounted_) ::umount2(root().directory().c_str(), MNT_DETACH);
  }
  bool mounted_ = false;
};

TEST_P(FullMachineDiskAtArrival, IsMadeGoodByTheNextArrivalOrStartOnceFreed) {
  ASSERT_EQ(Installer("install"), 0u);
  const fs::path filler = root().directory() / "filler";
  ASSERT_TRUE(package_maker::testing::FillDisk(filler, 200u << 10));
  Bus("attach 1");
  // The failed update, then the new node's removal tried.
  const std::string log = MonitorLogWith("InstallImagingDriver remove ROOT\\IMAGE\\");
  ASSERT_NE(log.find("InstallImagingDriver: the driver update of ROOT\\IMAGE\\"), std::string::npos) << log;
  EXPECT_EQ(HalServices(), (std::map<std::string, bool>{}));

  if (GetParam() == NextTry::Replug) {
    fs::remove(filler);
    Bus("detach 1");
    Bus("attach 1");
  } else {
    ServiceStatus status;
    ASSERT_EQ(stop_service_and_wait(kMonitorService, kLongWaitMs, status), kErrorSuccess);
    fs::remove(filler);
    ASSERT_EQ(start_service(kMonitorService), kErrorSuccess);
  }
  EXPECT_TRUE(Scans());
  ExpectOneWholeDevice(GetParam() == NextTry::Replug ? "replugged" : "monitor started");
  EXPECT_EQ(PartialCopies(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(EachNextTry, FullMachineDiskAtArrival, ::testing::Values(NextTry::Replug, NextTry::MonitorStart),
                         [](const ::testing::TestParamInfo<NextTry>& info) {
                           return std::string(info.param == NextTry::Replug ? "Replug" : "MonitorStart");
                         });

}  // namespace
}  // namespace monitor
