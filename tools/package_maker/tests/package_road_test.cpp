// The road a user takes, with the package the build makes: a new machine,
// the package installed by the installer, the emulated scanner attached (the
// monitor installs its node, the device installation its HAL service), a
// scan to PNG through the whole road with nothing installed by the front
// end, the scanner detached and the package uninstalled. The machine is then
// as it was before the install, but for what stays by design: the logs, the
// shared files' released use counts, and the detached scanner's bus nodes.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "emulator/host/host_client.h"
#include "install/profile_backup/profile_places.h"
#include "platform/files/file_handle.h"
#include "platform/files/path_mapping.h"
#include "platform/files/pending_file_operations.h"
#include "platform/installer/installer_database.h"
#include "platform/machine/machine_db.h"
#include "platform/installer/installer_tables.h"
#include "platform/base/bitness.h"
#include "platform/com/class_registry.h"
#include "platform/com/guid.h"
#include "platform/com/unknown.h"
#include "platform/devices/device_installation.h"
#include "platform/devices/device_list.h"
#include "platform/devices/device_tree.h"
#include "platform/process/process.h"
#include "platform/registry/registry_key.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/testing/read_only_folders.h"
#include "platform/testing/temp_machine_root.h"
#include "platform/text/case_fold.h"
#include "tools/package_maker/tests/run_to_end.h"
#include "tools/package_maker/tests/small_disk.h"
#include "tools/system_programs/machine_setup.h"

namespace package_maker {
namespace {

namespace fs = std::filesystem;
using namespace platform;

constexpr const char* kInProcClass = "{75C90264-6FAB-4C68-91AF-27A8CCBC8D27}";      // DUNE9XIP
constexpr const char* kButtonHardwareClass = "{E3D53E14-75C1-4C41-BD0C-8602E8607A17}";  // JLDUNE9X
constexpr const char* kProgressViewClass = "{54FD6DBC-3D07-4172-A0E4-620D5443AA5F}";  // MRVPrgsView

// What stays after the uninstall, by design: the class store's own roots
// (registration scripts never remove them), the pipeline-module category a
// module registers as a courtesy to hosts, and the shared files' use counts,
// released to 0 for other products that read them.
const std::set<std::string> kRegistryThatStays = {
    "HKLM\\SOFTWARE\\Classes\\AppID",
    "HKLM\\SOFTWARE\\Classes\\TypeLib",
    "HKLM\\SOFTWARE\\Classes\\Wow6432Node\\CLSID",
    "HKLM\\SOFTWARE\\Classes\\Component Categories",
    "HKLM\\SOFTWARE\\Classes\\Component Categories\\{8457C2BA-C251-4067-96A9-020BBA31B91B}",
    "HKLM\\SOFTWARE\\Classes\\Component Categories\\{8457C2BA-C251-4067-96A9-020BBA31B91B}\\409",
    "HKLM\\SOFTWARE\\Kestrelon",
    "HKLM\\SOFTWARE\\Kestrelon\\CommonFiles",
    "HKLM\\SOFTWARE\\Kestrelon\\CommonFiles\\64",
    "HKLM\\SOFTWARE\\Kestrelon\\CommonFiles\\64\\MRVUtils.dll",
    "HKLM\\SOFTWARE\\WOW6432Node\\Kestrelon",
    "HKLM\\SOFTWARE\\WOW6432Node\\Kestrelon\\CommonFiles",
    "HKLM\\SOFTWARE\\WOW6432Node\\Kestrelon\\CommonFiles\\32",
    "HKLM\\SOFTWARE\\WOW6432Node\\Kestrelon\\CommonFiles\\32\\MRVPrgsView.dll",
};
// The scanner's bus nodes follow the hardware, not the package: the
// machine's set-up met the scanner attached, and the uninstall's sweep of
// the model's absent storage nodes may take them or leave them absent.
const std::set<std::string> kNodesThatStay = {
    "USB\\VID_E7A2&PID_04DD\\D9XEMU00001 driver ",
    "USBSTOR\\DISK&VEN_KESTRELN&PROD_DUNESKIPPER_9X&REV_1.00\\D9XEMU00001&0 driver ",
    "STORAGE\\VOLUME\\_??_USBSTOR#DISK&VEN_KESTRELN&PROD_DUNESKIPPER_9X&REV_1.00#D9XEMU00001&0#"
    "{53F56307-B6BF-11D0-94F2-00A0C91EFB8B} driver ",
};

// What a machine holds: its files (but the logs), registry keys with their
// values, and device nodes with their drivers.
struct Snapshot {
  std::set<std::string> files;
  std::map<std::string, std::string> registry;  // "key" or "key\value" -> type and data
  std::set<std::string> nodes;
};

void ReadKey(const RegistryKey& key, const std::string& path, std::map<std::string, std::string>& out) {
  out[path] = "";
  RegistryValue value;
  for (std::uint32_t i = 0; key.enum_value(i, value) == kErrorSuccess; ++i) {
    out[path + "\\" + value.name] =
        std::to_string(value.type) + ":" + std::string(value.data.begin(), value.data.end());
  }
  std::string name;
  for (std::uint32_t i = 0; key.enum_key(i, name) == kErrorSuccess; ++i) {
    RegistryKey child;
    if (key.open(name, kKeyRead | kKeyWow64_64Key, child) == kErrorSuccess) ReadKey(child, path + "\\" + name, out);
  }
}

class PackageRoad : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    system_programs::SetUpMachine(root());
    bus_ = std::make_unique<emulator::HostClient>(root().run_dir(), emulator::default_host_program());
    Bus("detach 1");  // the scanner comes after the package
  }
  void TearDown() override {
    for (const std::string& service : Services()) {
      ServiceStatus status;
      stop_service_and_wait(service, 20000, status);
    }
  }

  std::string Bus(const std::string& command) {
    std::string reply;
    EXPECT_TRUE(bus_->control(command, reply).ok) << command << ": " << reply;
    return reply;
  }

  // Runs a program to its end, with no display (the installation pages go to the log).
  std::uint32_t Run(const std::vector<std::string>& arguments, const std::string& name) {
    return testing::RunToEnd(arguments, root().directory() / (name + ".txt"));
  }
  std::uint32_t Installer(const char* mode) { return Run({SEQUENCE_RUNNER_PROGRAM, PACKAGE_FILE, mode}, mode); }

  Snapshot Take() const {
    Snapshot snapshot;
    const fs::path drive = root().drive_c();
    for (auto it = fs::recursive_directory_iterator(drive); it != fs::recursive_directory_iterator(); ++it) {
      const std::string relative = fs::relative(it->path(), drive).string();
      if (relative == "Log") {
        it.disable_recursion_pending();
        continue;
      }
      snapshot.files.insert(relative);
    }
    for (RootKey hive : {RootKey::LocalMachine, RootKey::Users}) {
      ReadKey(RegistryKey::predefined(hive), hive == RootKey::LocalMachine ? "HKLM" : "HKU", snapshot.registry);
    }
    std::vector<DeviceNode> nodes;
    list_device_nodes(root(), "", kDigcfAllClasses, nodes);
    for (const DeviceNode& node : nodes) snapshot.nodes.insert(node.instance_id + " driver " + node.driver_key);
    return snapshot;
  }

  // Waits until the monitor's sweep that installed the scanner's node is
  // over: it ends with the hold for the console user's notice and only then
  // sets ReplaceMode back to 0. A service stops only between sweeps, and
  // reports running after its first sweep.
  static void SettleMonitor() {
    ServiceStatus status;
    ASSERT_EQ(stop_service_and_wait("DUNE9XMonitor", 60000, status), kErrorSuccess);
    ASSERT_EQ(start_service("DUNE9XMonitor"), kErrorSuccess);
    ASSERT_EQ(wait_for_service_state("DUNE9XMonitor", kServiceRunning, 60000, status), kErrorSuccess);
  }

  // The services in the registry's service list.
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

  // Creates the class's object as a client of that bitness would.
  static HRESULT Activate(const char* clsid, Bitness bitness) {
    const Bitness own = process_bitness();
    set_process_bitness(bitness);
    ComPtr<IUnknown> object;
    const HRESULT hr = create_instance(parse_guid(clsid).value(), CLSCTX_INPROC_SERVER, object);
    set_process_bitness(own);
    return hr;
  }
  static bool Registered(const char* clsid) {
    for (std::uint32_t view : {kKeyWow64_64Key, kKeyWow64_32Key}) {
      RegistryKey key;
      if (RegistryKey::predefined(RootKey::ClassesRoot).open(std::string("CLSID\\") + clsid, kKeyRead | view, key) ==
          kErrorSuccess) {
        return true;
      }
    }
    return false;
  }
  // The per-device HAL services the imaging class's keys name, with whether each runs.
  static std::map<std::string, bool> HalServices() {
    std::map<std::string, bool> services;
    for (const std::string& name : Services()) {
      if (!name.starts_with("DUNE9XHK_")) continue;
      ServiceStatus status;
      services[name] = query_service_status(name, status) == kErrorSuccess && status.current_state == kServiceRunning;
    }
    return services;
  }

  // Two users' TWAIN settings, the model's HWProps.ini and each user's
  // button-application profile of the scanner.
  static void WriteUsersSettings() {
    const std::optional<profiles::UserFolders> users = profiles::FindUserFolders();
    ASSERT_TRUE(users);
    for (const auto& [user, sid] : {std::pair{"Tester", "S-1-5-21-1000"}, std::pair{"Second", "S-1-5-21-1001"}}) {
      const fs::path folder = map_windows_path(profiles::TwainSettingsFolder(*users, user, "DUNE9X")).value();
      fs::create_directories(folder);
      std::ofstream(folder / "settings.dat") << "resolution=300 for " << user;
      RegistryKey profile;
      ASSERT_EQ(RegistryKey::predefined(RootKey::Users)
                    .create(std::string(sid) + "\\Software\\Kestrelon\\Jumplink 4.0\\Kestrelon Duneskipper 9X",
                            kKeyAllAccess, profile),
                kErrorSuccess);
      ASSERT_EQ(profile.set_string("Button1", std::string("Scan to PDF for ") + user), kErrorSuccess);
    }
    const fs::path hwprops = map_windows_path(profiles::ModelHWPropsPath("DUNE9X")).value();
    fs::create_directories(hwprops.parent_path());
    std::ofstream(hwprops) << "[Lamp]\nTimeout=15\n";
  }
  // Every user's data of the scanner, byte for byte.
  std::map<std::string, std::string> UsersData() const {
    std::map<std::string, std::string> data;
    const fs::path drive = root().drive_c();
    for (auto it = fs::recursive_directory_iterator(drive); it != fs::recursive_directory_iterator(); ++it) {
      const std::string relative = fs::relative(it->path(), drive).string();
      if (it->is_regular_file() &&
          (relative.find("/Kestrelon/TWAIN/") != std::string::npos || relative.ends_with("HWProps.ini"))) {
        std::ifstream in(it->path(), std::ios::binary);
        data[relative] = std::string(std::istreambuf_iterator<char>(in), {});
      }
    }
    std::map<std::string, std::string> users;
    ReadKey(RegistryKey::predefined(RootKey::Users), "HKU", users);
    data.insert(users.begin(), users.end());
    return data;
  }
  // What an upgrade, failed or not, must leave as it was, one line an
  // entry: the package's files, its keys and the monitor's settings, the
  // product's registration, the monitor service, every user's keys, and the
  // scanner's device (its bound node, driver key, HAL copy and service).
  // A node's identity may come back in another letter case.
  static std::set<std::string> KeptByAnUpgrade(const Snapshot& snapshot) {
    std::set<std::string> kept;
    for (const std::string& file : snapshot.files) kept.insert("file " + file);
    for (const auto& [path, value] : snapshot.registry) {
      for (const char* place : {"HKLM\\SOFTWARE\\Kestrelon", "HKLM\\SOFTWARE\\WOW6432Node\\Kestrelon",
                                "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                "HKLM\\SYSTEM\\CurrentControlSet\\Services\\DUNE9XMonitor",
                                "HKLM\\SYSTEM\\CurrentControlSet\\Services\\DUNE9XHK_",
                                "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}",
                                "HKU"}) {
        if (path.starts_with(place)) {
          kept.insert(path + " = " + value);
          break;
        }
      }
    }
    for (const std::string& node : snapshot.nodes) kept.insert("node " + ascii_upper(node));
    return kept;
  }
  // The bound imaging nodes, one line each: the node's identity (in one
  // letter case), its driver key and the HAL service its installation made.
  std::vector<std::string> BoundImagingNodes() const {
    std::vector<std::string> bound;
    std::vector<DeviceNode> nodes;
    list_device_nodes(root(), kImagingClassGuid, kDigcfDeviceInterface, nodes);
    for (const DeviceNode& node : nodes) {
      if (node.driver_key.empty()) continue;
      const std::string program = installed_device_program(root(), node.instance_id);
      const std::string file = program.substr(program.find_last_of('\\') + 1);
      bound.push_back(ascii_upper(node.instance_id) + " driver " + ascii_lower(node.driver_key) + " hal " +
                      file.substr(0, file.rfind('.')));
    }
    return bound;
  }
  static std::vector<std::string> Changes(const std::set<std::string>& before, const std::set<std::string>& after) {
    std::vector<std::string> changes;
    for (const std::string& entry : before) {
      if (!after.count(entry)) changes.push_back("- " + entry);
    }
    for (const std::string& entry : after) {
      if (!before.count(entry)) changes.push_back("+ " + entry);
    }
    return changes;
  }
  // The built package with a higher version, as the next release: every
  // program it carries is another build (a build stamp after its end).
  fs::path NextRelease() const {
    const fs::path next = root().directory() / "next-release.msi";
    fs::copy_file(PACKAGE_FILE, next, fs::copy_options::overwrite_existing);
    set_database_property(next, "ProductVersion", "2.0.6");
    std::vector<std::pair<std::string, bool>> rows;  // name, in the File table
    {
      MachineDb db(next.string());
      for (DbStatement binary = db.prepare("SELECT \"Name\" FROM \"Binary\""); binary.step();) {
        rows.emplace_back(binary.column_text(0), false);
      }
      for (DbStatement file = db.prepare("SELECT \"Path\" FROM \"File\""); file.step();) {
        rows.emplace_back(file.column_text(0), true);
      }
    }
    for (const auto& [name, in_file_table] : rows) {
      if (!IsProgram(name)) continue;
      std::vector<std::uint8_t> bytes;
      if (in_file_table) {
        for (const FileRow& row : read_file_rows(next)) {
          if (row.path == name) bytes = row.data;
        }
      } else {
        bytes = read_binary_row(next, name).value_or(std::vector<std::uint8_t>{});
      }
      const std::string stamp = "\nbuild 2.0.6 of " + name;
      bytes.insert(bytes.end(), stamp.begin(), stamp.end());
      if (in_file_table) {
        add_file_row(next, name, bytes);
      } else {
        add_binary_row(next, name, bytes);
      }
    }
    return next;
  }
  static bool IsProgram(const std::string& name) {
    const std::string lower = ascii_lower(name);
    return lower.ends_with(".exe") || lower.ends_with(".dll") || lower.ends_with(".ds");
  }
  // Every program file on the drive with its bytes.
  std::map<std::string, std::string> Programs() const {
    std::map<std::string, std::string> programs;
    const fs::path drive = root().drive_c();
    for (auto it = fs::recursive_directory_iterator(drive); it != fs::recursive_directory_iterator(); ++it) {
      const std::string relative = fs::relative(it->path(), drive).string();
      if (it->is_regular_file() && IsProgram(relative)) {
        std::ifstream in(it->path(), std::ios::binary);
        programs[relative] = std::string(std::istreambuf_iterator<char>(in), {});
      }
    }
    return programs;
  }
  // The keys and values added, changed or gone, but what stays by design.
  static std::vector<std::string> RegistryChanges(const Snapshot& before, const Snapshot& after) {
    std::vector<std::string> changes;
    for (const auto& [path, value] : after.registry) {
      auto it = before.registry.find(path);
      if ((it == before.registry.end() || it->second != value) && !kRegistryThatStays.count(path)) {
        changes.push_back("+ " + path);
      }
    }
    for (const auto& [path, value] : before.registry) {
      if (!after.registry.count(path)) changes.push_back("- " + path);
    }
    return changes;
  }
  // The keys, values and files added or gone, but what stays by design.
  static std::vector<std::string> MachineChanges(const Snapshot& before, const Snapshot& after) {
    std::vector<std::string> changes = RegistryChanges(before, after);
    for (const std::string& file : after.files) {
      if (!before.files.count(file)) changes.push_back("+ " + file);
    }
    for (const std::string& file : before.files) {
      if (!after.files.count(file)) changes.push_back("- " + file);
    }
    return changes;
  }
  // The last line a run printed.
  static std::string LastLine(const fs::path& report) {
    std::ifstream in(report);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return last;
  }

  std::unique_ptr<emulator::HostClient> bus_;
};

// An upgrade as a user starts it, with the scanner attached and two users'
// settings written: one installation of the next release keeps every user's
// settings and profiles byte for byte and scans after; one that fails (a
// file of the package held open) leaves the package's files and keys, its
// registration and every user's data as they were.
TEST_F(PackageRoad, AnUpgradeKeepsEveryUsersSettingsAndAFailedOneLeavesTheOldInstallation) {
  ASSERT_EQ(Installer("install"), 0u);
  Bus("attach 1");
  ASSERT_EQ(Run({SCAN_PROGRAM, "--road", "installed", "--output", (root().directory() / "scans").string()}, "scan"), 0u);
  ASSERT_NO_FATAL_FAILURE(WriteUsersSettings());
  const std::map<std::string, std::string> users = UsersData();
  const fs::path next = NextRelease();

  ASSERT_NO_FATAL_FAILURE(SettleMonitor());

  const Snapshot before = Take();
  ASSERT_EQ(before.registry.at("HKLM\\SOFTWARE\\Kestrelon\\DUNE9X\\ReplaceMode"), "4:" + std::string(4, '\0'));
  const std::vector<std::string> bound_before = BoundImagingNodes();
  const std::map<std::string, bool> hal_before = HalServices();
  ASSERT_EQ(bound_before.size(), 1u);
  ASSERT_TRUE(bound_before[0].starts_with("ROOT\\IMAGE\\")) << bound_before[0];
  ASSERT_EQ(hal_before, (std::map<std::string, bool>{{"DUNE9XHK_0000_0", true}}));
  {
    FileHandle holder;
    ASSERT_EQ(FileHandle::open("C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\DUNE9XQK.dll", kGenericRead, 0,
                               CreationDisposition::OpenExisting, holder),
              kErrorSuccess);
    EXPECT_EQ(testing::RunToEnd({SEQUENCE_RUNNER_PROGRAM, next.string(), "install"},
                                root().directory() / "failed-upgrade.txt", 1603),
              1603u);
  }
  // The package's own files and keys, the product's registration, the
  // monitor service and its settings, and the scanner's one bound device
  // with its HAL copy and running service are as before.
  const Snapshot after_failure = Take();
  EXPECT_EQ(Changes(KeptByAnUpgrade(before), KeptByAnUpgrade(after_failure)), std::vector<std::string>{});
  EXPECT_EQ(BoundImagingNodes(), bound_before);
  EXPECT_EQ(HalServices(), hal_before);
  EXPECT_EQ(UsersData(), users);

  EXPECT_EQ(Run({SEQUENCE_RUNNER_PROGRAM, next.string(), "install"}, "upgrade"), 0u);
  EXPECT_EQ(UsersData(), users);
  EXPECT_EQ(read_string_or(RootKey::LocalMachine,
                           "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                           "{7D3A51C2-9E40-4B8F-A6D1-2C5E8F0B9A13}",
                           "DisplayVersion", "", kKeyWow64_32Key),
            "2.0.6");
  // Still one device for the one scanner: the monitor's imaging node as
  // before, with its driver key and its HAL service running.
  EXPECT_EQ(BoundImagingNodes(), bound_before);
  EXPECT_EQ(HalServices(), hal_before);
  Bus("load 1 synthetic 1");
  EXPECT_EQ(Run({SCAN_PROGRAM, "--road", "installed", "--output", (root().directory() / "scans-after").string()},
                "scan-after"),
            0u);
  Bus("detach 1");
  EXPECT_EQ(Run({SEQUENCE_RUNNER_PROGRAM, next.string(), "uninstall"}, "uninstall"), 0u);
}

// An upgrade while a scan runs: whatever runs the scanner is asked to
// finish first, as before an uninstall. The scan writes the sheet in hand,
// stops and says why, the upgrade succeeds, and the scanner scans the
// sheets left in the tray: every sheet is written once.
TEST_F(PackageRoad, AnUpgradeAsksARunningScanToFinishAndTheScanSaysSo) {
  ASSERT_EQ(Installer("install"), 0u);
  Bus("attach 1");
  ASSERT_EQ(Run({SCAN_PROGRAM, "--road", "installed", "--output", (root().directory() / "scans").string()}, "scan"), 0u);
  const fs::path next = NextRelease();
  Bus("paper 1 20");
  Bus("pace 1 30");  // two seconds a sheet

  const fs::path pages = root().directory() / "scans-during";
  const fs::path scan_report = root().directory() / "scan-during.txt";
  const int out = ::open(scan_report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  SpawnOptions options;
  options.program = SCAN_PROGRAM;
  options.arguments = {SCAN_PROGRAM, "--road", "installed", "--output", pages.string()};
  options.stdout_fd = out;
  options.stderr_fd = out;
  SpawnResult scan = Process::spawn(options);
  ::close(out);
  ASSERT_TRUE(scan.process) << scan.detail;
  // The scan runs once its first page is written.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!fs::exists(pages / "page-001-front.png") && scan.process->wait(50) == WaitResult::Timeout) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no page written";
  }
  ASSERT_TRUE(fs::exists(pages / "page-001-front.png"));

  EXPECT_EQ(Run({SEQUENCE_RUNNER_PROGRAM, next.string(), "install"}, "upgrade"), 0u);
  ASSERT_EQ(scan.process->wait(testing::kRunWaitMs), WaitResult::Signaled);
  EXPECT_EQ(scan.process->exit_code(), 6u);
  const std::string last = LastLine(scan_report);
  std::ifstream scan_lines(scan_report);
  const std::string scan_text(std::istreambuf_iterator<char>(scan_lines), {});
  EXPECT_TRUE(last.starts_with(
      "dune9x-scan: stopped: an installation of the scanner's package asked the scan to finish;"))
      << scan_text;
  auto pngs = [](const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) count += entry.path().extension() == ".png";
    return count;
  };
  const std::size_t written = pngs(pages);
  EXPECT_GT(written, 0u);

  Bus("pace 1 0");
  const fs::path after = root().directory() / "scans-after";
  EXPECT_EQ(Run({SCAN_PROGRAM, "--road", "installed", "--output", after.string()}, "scan-after"), 0u);
  // Every sheet fed once, and written: the one in hand when the request
  // came is finished, the rest are scanned now.
  EXPECT_EQ(written + pngs(after), 20u);
  Bus("detach 1");
}

// A repair, an upgrade (to a release whose every program differs) or an
// uninstall that cannot write a folder it changes (the program folders, the
// driver store, the whole system folder, the TWAIN folder, the 32-bit common
// files), as a user meets it: the scanner attached and served, two users'
// settings. The run fails
// and its last line names the step and the folder's cause (or, a repair
// with nothing to write there, succeeds); the machine is as before: the
// package, every program at its build (the device's HAL copy too), its COM
// classes, the device and every user's data, and the scanner scans. Once
// the folder is writable the next run succeeds; an uninstall then leaves
// nothing of the package.
struct ReadOnlyStep {
  const char* name;
  const char* mode;
  bool next_release;
  std::vector<const char*> folders;  // read-only for the run
  const char* failed_step;           // what the last line names; nullptr: nothing to write there, it succeeds
};
void PrintTo(const ReadOnlyStep& step, std::ostream* out) { *out << step.name; }

class ReadOnlyFolders : public PackageRoad, public ::testing::WithParamInterface<ReadOnlyStep> {};

TEST_P(ReadOnlyFolders, TheStepFailsSaysWhyLeavesAScannerThatScansAndTheNextRunSucceeds) {
  const ReadOnlyStep& step = GetParam();
  const Snapshot fresh = Take();
  ASSERT_EQ(Installer("install"), 0u);
  Bus("attach 1");
  ASSERT_EQ(Run({SCAN_PROGRAM, "--road", "installed", "--output", (root().directory() / "scans").string()}, "scan"), 0u);
  ASSERT_NO_FATAL_FAILURE(WriteUsersSettings());
  ASSERT_NO_FATAL_FAILURE(SettleMonitor());
  const fs::path package = step.next_release ? NextRelease() : fs::path(PACKAGE_FILE);

  const Snapshot before = Take();
  const std::map<std::string, std::string> programs = Programs();
  const std::map<std::string, std::string> users = UsersData();
  const std::vector<std::string> bound_before = BoundImagingNodes();
  const std::map<std::string, bool> hal_before = HalServices();
  ASSERT_EQ(hal_before, (std::map<std::string, bool>{{"DUNE9XHK_0000_0", true}}));

  std::vector<fs::path> read_only;
  for (const char* folder : step.folders) read_only.push_back(map_windows_path(folder).value());
  const fs::path report = root().directory() / "read-only.txt";
  const std::uint32_t result = testing::RunToEnd(
      platform::testing::with_read_only_folders(read_only, {SEQUENCE_RUNNER_PROGRAM, package.string(), step.mode}),
      report, step.failed_step != nullptr ? 1603 : 0);
  const std::string last = LastLine(report);
  if (step.failed_step == nullptr) {
    EXPECT_EQ(last, "result 0");
  } else {
    EXPECT_EQ(result, 1603u);
    EXPECT_TRUE(last.starts_with(std::string("result 1603 (") + step.failed_step + " failed: ") &&
                ascii_lower(last).find("read-only") != std::string::npos &&
                last.ends_with("; the installation was rolled back)"))
        << last;
  }

  const Snapshot after = Take();
  EXPECT_EQ(Changes(KeptByAnUpgrade(before), KeptByAnUpgrade(after)), std::vector<std::string>{});
  EXPECT_EQ(RegistryChanges(before, after), std::vector<std::string>{});
  EXPECT_TRUE(Programs() == programs) << "a program is not at its earlier build";
  EXPECT_EQ(UsersData(), users);
  EXPECT_EQ(BoundImagingNodes(), bound_before);
  EXPECT_EQ(HalServices(), hal_before);
  for (const char* clsid : {kInProcClass, kProgressViewClass, kButtonHardwareClass}) {
    EXPECT_TRUE(Registered(clsid)) << clsid;
  }
  EXPECT_EQ(Activate(kProgressViewClass, Bitness::X86), S_OK);
  Bus("load 1 synthetic 2");
  EXPECT_EQ(Run({SCAN_PROGRAM, "--road", "installed", "--output", (root().directory() / "scans-after").string()},
                "scan-after"),
            0u);
  EXPECT_TRUE(fs::exists(root().directory() / "scans-after" / "page-002-front.png"));

  if (std::string_view(step.mode) == "install") {
    EXPECT_EQ(Run({SEQUENCE_RUNNER_PROGRAM, package.string(), step.mode}, "next"), 0u);
    EXPECT_EQ(UsersData(), users);
    Bus("load 1 synthetic 1");
    EXPECT_EQ(Run({SCAN_PROGRAM, "--road", "installed", "--output", (root().directory() / "scans-next").string()},
                  "scan-next"),
              0u);
    Bus("detach 1");
  } else {
    Bus("detach 1");
    EXPECT_EQ(Run({SEQUENCE_RUNNER_PROGRAM, package.string(), step.mode}, "next"), 0u);
    EXPECT_TRUE(HalServices().empty());
    // Nothing of the package stays; what the users' own settings left is theirs.
    std::vector<std::string> left;
    for (const std::string& change : MachineChanges(fresh, Take())) {
      if (!change.starts_with("+ HKU") && !change.starts_with("+ Users")) left.push_back(change);
    }
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

constexpr const char* kProgramFolder = "C:\\Program Files\\Kestrelon\\DUNE9X";
constexpr const char* kProgramFolderX86 = "C:\\Program Files (x86)\\Kestrelon\\DUNE9X";
constexpr const char* kDriverStore = "C:\\Windows\\System32\\DriverStore";
constexpr const char* kSystemFolder = "C:\\Windows\\System32";
constexpr const char* kTwainFolder = "C:\\Windows\\Twain_32";
constexpr const char* kProgramData = "C:\\ProgramData";
constexpr const char* kCommonFilesX86 = "C:\\Program Files (x86)\\Common Files\\Kestrelon";

INSTANTIATE_TEST_SUITE_P(
    Steps, ReadOnlyFolders,
    ::testing::Values(
        ReadOnlyStep{"RepairProgramFolders", "install", false, {kProgramFolder, kProgramFolderX86}, "InstallFiles"},
        ReadOnlyStep{"UpgradeProgramFolders", "install", true, {kProgramFolder, kProgramFolderX86}, "InstallFiles"},
        ReadOnlyStep{"UninstallProgramFolders", "uninstall", false, {kProgramFolder, kProgramFolderX86}, "UninstallDriver"},
        ReadOnlyStep{"RepairProgramFolder", "install", false, {kProgramFolder}, nullptr},
        ReadOnlyStep{"UninstallProgramFolder", "uninstall", false, {kProgramFolder}, "UninstallDriver"},
        ReadOnlyStep{"UninstallProgramFolderX86", "uninstall", false, {kProgramFolderX86}, "UninstallDriver"},
        ReadOnlyStep{"RepairDriverStore", "install", false, {kDriverStore}, "InstallDriver"},
        ReadOnlyStep{"UninstallDriverStore", "uninstall", false, {kDriverStore}, "UninstallDriver"},
        ReadOnlyStep{"RepairSystemFolder", "install", false, {kSystemFolder}, "InstallDriver"},
        ReadOnlyStep{"UninstallSystemFolder", "uninstall", false, {kSystemFolder}, "UninstallDriver"},
        ReadOnlyStep{"RepairTwainFolder", "install", false, {kTwainFolder}, nullptr},
        ReadOnlyStep{"UninstallTwainFolder", "uninstall", false, {kTwainFolder}, "UninstallDriver"},
        ReadOnlyStep{"UpgradeDriverStore", "install", true, {kDriverStore}, "InstallDriver"},
        ReadOnlyStep{"UpgradeProgramData", "install", true, {kProgramData}, "InstallDriver"},
        ReadOnlyStep{"UninstallProgramData", "uninstall", false, {kProgramData}, "UninstallDriver"},
        ReadOnlyStep{"UninstallCommonFilesX86", "uninstall", false, {kCommonFilesX86}, "UninstallDriver"}),
    [](const ::testing::TestParamInfo<ReadOnlyStep>& info) { return std::string(info.param.name); });

// An uninstall that can't remove what lies in a read-only folder outside
// the driver's (the installer's folder, with the kept package and the
// uninstall's room; a user's TWAIN settings folder), as a user meets it:
// it goes on and succeeds, and its console names each file and folder it
// leaves and why. The next `package.sh uninstall`, with the folder
// writable, removes them: nothing of the package stays.
struct LeftFolder {
  const char* name;
  const char* folder;  // nullptr: the first user's TWAIN settings folder of the model
};
void PrintTo(const LeftFolder& left, std::ostream* out) { *out << left.name; }

class UninstallLeftovers : public PackageRoad, public ::testing::WithParamInterface<LeftFolder> {};

TEST_P(UninstallLeftovers, NamesEachFileItLeavesAndTheNextUninstallRemovesThem) {
  const Snapshot fresh = Take();
  ASSERT_EQ(Installer("install"), 0u);
  Bus("attach 1");
  ASSERT_EQ(Run({SCAN_PROGRAM, "--road", "installed", "--output", (root().directory() / "scans").string()}, "scan"), 0u);
  ASSERT_NO_FATAL_FAILURE(WriteUsersSettings());
  ASSERT_NO_FATAL_FAILURE(SettleMonitor());
  Bus("detach 1");
  const std::optional<profiles::UserFolders> users = profiles::FindUserFolders();
  ASSERT_TRUE(users);
  const std::string folder =
      GetParam().folder != nullptr ? GetParam().folder : profiles::TwainSettingsFolder(*users, "Tester", "DUNE9X");
  const fs::path host = map_windows_path(folder).value();

  const fs::path report = root().directory() / "uninstall.txt";
  EXPECT_EQ(testing::RunToEnd(platform::testing::with_read_only_folders({host}, {SEQUENCE_RUNNER_PROGRAM, PACKAGE_FILE,
                                                                                 "uninstall"}),
                              report),
            0u);
  EXPECT_EQ(LastLine(report), "result 0");
  std::ifstream lines(report);
  const std::string console(std::istreambuf_iterator<char>(lines), {});
  // Everything there stays, and each is named with why.
  std::size_t named = 0;
  for (auto it = fs::recursive_directory_iterator(host); it != fs::recursive_directory_iterator(); ++it) {
    std::string windows = folder + "\\" + fs::relative(it->path(), host).string();
    std::replace(windows.begin(), windows.end(), '/', '\\');
    EXPECT_NE(console.find("left: " + windows + " could not be removed (read-only file system)"), std::string::npos)
        << windows << "\n" << console;
    ++named;
  }
  EXPECT_GT(named, 0u) << console;
  EXPECT_TRUE(HalServices().empty());

  const fs::path next = root().directory() / "next.txt";
  EXPECT_EQ(testing::RunToEnd({"/bin/bash", PACKAGE_SCRIPT, "uninstall"}, next, 0,
                              {{"DUNE9X_ROOT", root().directory().string()},
                               {"DUNE9X_PACKAGE_NO_BUILD", "1"},
                               {"DUNE9X_BUILD_DIR", BUILD_DIR}}),
            0u);
  std::ifstream next_lines(next);
  const std::string next_console(std::istreambuf_iterator<char>(next_lines), {});
  EXPECT_NE(next_console.find("removed what an earlier uninstall left: "), std::string::npos) << next_console;
  EXPECT_EQ(("\n" + next_console).find("\nleft: "), std::string::npos) << next_console;
  if (GetParam().folder == nullptr) {
    EXPECT_FALSE(fs::exists(host));
  }
  // Nothing of the package stays, nor the record of what was left; what
  // the other user's own settings left is theirs.
  std::vector<std::string> left;
  for (const std::string& change : MachineChanges(fresh, Take())) {
    if (!change.starts_with("+ HKU") && !change.starts_with("+ Users")) left.push_back(change);
  }
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_EQ(pending_file_operations().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Folders, UninstallLeftovers,
                         ::testing::Values(LeftFolder{"InstallerFolder", "C:\\Windows\\Installer"},
                                           LeftFolder{"UsersSettingsFolder", nullptr}),
                         [](const ::testing::TestParamInfo<LeftFolder>& info) { return std::string(info.param.name); });

// A fresh install on a disk that fills up on the way, at several points of
// the installation: the run fails and its last line names the step and the
// disk; the machine is as before (no COM or type library keys, no class
// store roots or categories, no folders the run made, but released use
// counts); once
// room is made, the next install succeeds and the attached scanner scans.
class SmallDiskRoad : public PackageRoad {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::MountSmallDisk(root().directory(), 192u << 20));
    mounted_ = true;
    PackageRoad::SetUp();
  }
  void TearDown() override {
    PackageRoad::TearDown();
    bus_.reset();
    if (mounted_) ::umount2(root().directory().c_str(), MNT_DETACH);
  }
  bool mounted_ = false;
};
class FullDiskInstall : public SmallDiskRoad, public ::testing::WithParamInterface<std::uintmax_t> {};

TEST_P(FullDiskInstall, FailsNamingTheDiskLeavesTheMachineAsBeforeAndTheNextInstallScans) {
  const Snapshot before = Take();
  const fs::path filler = root().directory() / "filler";
  ASSERT_TRUE(testing::FillDisk(filler, GetParam()));
  const fs::path report = root().directory() / "full-disk.txt";
  EXPECT_EQ(testing::RunToEnd({SEQUENCE_RUNNER_PROGRAM, PACKAGE_FILE, "install"}, report, 1603), 1603u);
  const std::string last = LastLine(report);
  EXPECT_TRUE(last.starts_with("result 1603 (") && last.find(" failed: ") != std::string::npos &&
              last.find("disk") != std::string::npos && last.ends_with("; the installation was rolled back)"))
      << last;

  const Snapshot after = Take();
  EXPECT_EQ(MachineChanges(before, after), std::vector<std::string>{});
  // Not even the class store's roots or a category: the run that made them rolled back.
  for (const std::string& key : kRegistryThatStays) {
    if (key.starts_with("HKLM\\SOFTWARE\\Classes")) {
      EXPECT_EQ(after.registry.count(key), before.registry.count(key)) << key;
    }
  }
  EXPECT_TRUE(HalServices().empty());

  fs::remove(filler);
  ASSERT_EQ(Installer("install"), 0u);
  Bus("attach 1");
  EXPECT_EQ(Run({SCAN_PROGRAM, "--road", "installed", "--output", (root().directory() / "scans").string()}, "scan"), 0u);
  EXPECT_TRUE(fs::exists(root().directory() / "scans" / "page-002-front.png"));
  Bus("detach 1");
}

INSTANTIATE_TEST_SUITE_P(Rooms, FullDiskInstall, ::testing::Values(std::uintmax_t{2} << 20, std::uintmax_t{12} << 20,
                                                                       std::uintmax_t{20} << 20),
                         [](const ::testing::TestParamInfo<std::uintmax_t>& info) {
                           return std::to_string(info.param >> 20) + "MiB";
                         });

// An uninstall on a disk filled to its last byte after the install, as a
// user meets it: the scanner attached and served by the node the monitor
// installed. It needs no new room (the room the product kept for it, and
// the driver's files kept for a rollback under second names): it succeeds
// and leaves the machine as before the install.
class FullDiskUninstall : public SmallDiskRoad {};

TEST_F(FullDiskUninstall, SucceedsAndLeavesTheMachineAsItWas) {
  const Snapshot before = Take();
  ASSERT_EQ(Installer("install"), 0u);
  Bus("attach 1");
  ASSERT_EQ(Run({SCAN_PROGRAM, "--road", "installed", "--output", (root().directory() / "scans").string()}, "scan"), 0u);
  ASSERT_NO_FATAL_FAILURE(SettleMonitor());
  Bus("detach 1");
  ASSERT_TRUE(testing::FillDisk(root().directory() / "filler", 0));
  ASSERT_EQ(fs::space(root().directory()).available, 0u);

  const fs::path report = root().directory().parent_path() / (root().directory().filename().string() + "-uninstall.txt");
  ASSERT_EQ(testing::RunToEnd({SEQUENCE_RUNNER_PROGRAM, PACKAGE_FILE, "uninstall"}, report), 0u);
  EXPECT_EQ(LastLine(report), "result 0");
  EXPECT_TRUE(HalServices().empty());
  const Snapshot after = Take();
  EXPECT_EQ(MachineChanges(before, after), std::vector<std::string>{});
}

// An uninstall on the full disk that fails for another reason too, or is
// killed after it took the driver away: the machine is as before (the
// rollback puts the driver's files back under the names its preparation
// kept, with no room needed), the scanner scans, and the next uninstall
// succeeds.
struct FailedUninstall {
  const char* name;
  bool read_only;       // the program folders read-only: it fails, naming the disk
  const char* kill_at;  // else killed there, and rolled back by the next run
};
void PrintTo(const FailedUninstall& failure, std::ostream* out) { *out << failure.name; }

class FullDiskFailedUninstall : public SmallDiskRoad, public ::testing::WithParamInterface<FailedUninstall> {};

TEST_P(FullDiskFailedUninstall, LeavesTheMachineAsBeforeAndTheScannerScans) {
  const FailedUninstall& failure = GetParam();
  ASSERT_EQ(Installer("install"), 0u);
  Bus("attach 1");
  ASSERT_EQ(Run({SCAN_PROGRAM, "--road", "installed", "--output", (root().directory() / "scans").string()}, "scan"), 0u);
  ASSERT_NO_FATAL_FAILURE(WriteUsersSettings());
  ASSERT_NO_FATAL_FAILURE(SettleMonitor());
  const Snapshot before = Take();
  const std::map<std::string, std::string> programs = Programs();
  const std::map<std::string, std::string> users = UsersData();
  const std::vector<std::string> bound_before = BoundImagingNodes();
  ASSERT_EQ(HalServices(), (std::map<std::string, bool>{{"DUNE9XHK_0000_0", true}}));
  const fs::path filler = root().directory() / "filler";
  ASSERT_TRUE(testing::FillDisk(filler, 0));

  // The runs' consoles are kept off the full disk.
  const fs::path reports = root().directory().parent_path() / (root().directory().filename().string() + "-reports");
  fs::create_directories(reports);
  if (failure.read_only) {
    std::vector<fs::path> read_only;
    for (const char* folder : {"C:\\Program Files\\Kestrelon\\DUNE9X", "C:\\Program Files (x86)\\Kestrelon\\DUNE9X"}) {
      read_only.push_back(map_windows_path(folder).value());
    }
    EXPECT_EQ(testing::RunToEnd(platform::testing::with_read_only_folders(
                                    read_only, {SEQUENCE_RUNNER_PROGRAM, PACKAGE_FILE, "uninstall"}),
                                reports / "uninstall.txt", 1603),
              1603u);
    const std::string last = LastLine(reports / "uninstall.txt");
    EXPECT_TRUE(last.starts_with("result 1603 (") && last.find("the disk is full") != std::string::npos &&
                last.ends_with("; the installation was rolled back)"))
        << last;
  } else {
    const std::uint32_t killed = exit_code_for_signal(SIGKILL);
    EXPECT_EQ(testing::RunToEnd({SEQUENCE_RUNNER_PROGRAM, PACKAGE_FILE, "uninstall"}, reports / "killed.txt", killed,
                                {{"DUNE9X_RUNNER_KILL_AT", failure.kill_at}}),
              killed);
    // The next run, of another product with nothing to do, rolls it back first.
    const fs::path other = root().directory().parent_path() / (root().directory().filename().string() + "-other.msi");
    platform::create_installer_database(other);
    EXPECT_EQ(testing::RunToEnd({SEQUENCE_RUNNER_PROGRAM, other.string(), "install"}, reports / "next.txt"), 0u);
    std::ifstream next(reports / "next.txt");
    const std::string text(std::istreambuf_iterator<char>(next), {});
    EXPECT_TRUE(text.starts_with("rolling back an interrupted installation\n")) << text;
    EXPECT_EQ(text.find("can't"), std::string::npos) << text;
  }

  EXPECT_EQ(Changes(KeptByAnUpgrade(before), KeptByAnUpgrade(Take())), std::vector<std::string>{});
  EXPECT_TRUE(Programs() == programs) << "a program is not as it was";
  EXPECT_EQ(UsersData(), users);
  EXPECT_EQ(BoundImagingNodes(), bound_before);
  EXPECT_EQ(HalServices(), (std::map<std::string, bool>{{"DUNE9XHK_0000_0", true}}));

  // The pages need room of their own: the disk is freed for them.
  fs::remove(filler);
  Bus("load 1 synthetic 2");
  EXPECT_EQ(Run({SCAN_PROGRAM, "--road", "installed", "--output", (root().directory() / "scans-after").string()},
                "scan-after"),
            0u);
  EXPECT_TRUE(fs::exists(root().directory() / "scans-after" / "page-002-front.png"));
  Bus("detach 1");
  EXPECT_EQ(Installer("uninstall"), 0u);
  EXPECT_TRUE(HalServices().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FullDiskFailedUninstall,
    ::testing::Values(FailedUninstall{"ReadOnlyProgramFolders", true, ""},
                      FailedUninstall{"KilledAfterTheDriver", false, "after deferred UninstallDriver"},
                      FailedUninstall{"KilledAfterTheFiles", false, "after deferred RemoveFiles"}),
    [](const ::testing::TestParamInfo<FailedUninstall>& info) { return std::string(info.param.name); });

TEST_F(PackageRoad, InstallAttachScanDetachUninstallLeavesTheMachineAsItWas) {
  const Snapshot before = Take();
  ASSERT_EQ(Installer("install"), 0u);

  Bus("attach 1");
  const fs::path pages = root().directory() / "scans";
  // The front end waits for the monitor and the device installation, and installs nothing.
  ASSERT_EQ(Run({SCAN_PROGRAM, "--road", "installed", "--output", pages.string()}, "scan"), 0u);
  std::vector<std::string> written;
  for (const auto& entry : fs::directory_iterator(pages)) written.push_back(entry.path().filename().string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"page-001-front.png", "page-002-front.png"}));

  // The scanner calibrates with the tool the package installed, an x86
  // program started by hand with the scanner's symbolic name; the run
  // feeds its calibration sheet.
  Bus("load 1 synthetic 1");
  RegistryKey device;
  ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine)
                .open("SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000",
                      kKeyRead, device),
            kErrorSuccess);
  std::string symbolic;
  ASSERT_EQ(device.get_string("SymbolicName", symbolic), kErrorSuccess);
  const MappedPath tool = map_windows_path("C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\MRVScannerCalibrator.exe");
  ASSERT_TRUE(tool);
  EXPECT_EQ(testing::RunToEnd({tool.host().string(), symbolic}, root().directory() / "calibrate.txt", 0,
                              {{"QT_QPA_PLATFORM", "offscreen"}}),
            0u);

  // The package's COM classes activate for their clients, and the scanner's own HAL service runs.
  EXPECT_EQ(Activate(kInProcClass, Bitness::X64), S_OK);
  EXPECT_EQ(Activate(kProgressViewClass, Bitness::X86), S_OK);
  EXPECT_EQ(Activate(kButtonHardwareClass, Bitness::X86), S_OK);
  EXPECT_EQ(HalServices(), (std::map<std::string, bool>{{"DUNE9XHK_0000_0", true}}));

  // A HAL service that dies is started again (by the device monitor), and
  // the next scan goes through it.
  ServiceStatus status;
  ASSERT_EQ(query_service_status("DUNE9XHK_0000_0", status), kErrorSuccess);
  const std::uint32_t killed = status.process_id;
  ASSERT_EQ(::kill(static_cast<pid_t>(killed), SIGKILL), 0);
  ASSERT_EQ(wait_for_service_state("DUNE9XHK_0000_0", kServiceStopped, 30000, status), kErrorSuccess);
  // Running again in a new process (a starting process holds the service
  // before its first report replaces the killed one's record).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(30000);
  for (;;) {
    ASSERT_EQ(wait_for_service_state("DUNE9XHK_0000_0", kServiceRunning, 30000, status), kErrorSuccess);
    if (status.process_id != killed) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "not started again";
    ServiceStatus pause;  // the next look after the record changes, or 50 ms
    wait_for_service_state("DUNE9XHK_0000_0", kServicePaused, 50, pause);
  }
  Bus("load 1 synthetic 1");
  const fs::path again = root().directory() / "scans-again";
  ASSERT_EQ(Run({SCAN_PROGRAM, "--road", "installed", "--output", again.string()}, "scan-again"), 0u);
  EXPECT_TRUE(fs::exists(again / "page-001-front.png"));

  Bus("detach 1");
  ASSERT_EQ(Installer("uninstall"), 0u);
  for (const char* clsid : {kInProcClass, kProgressViewClass, kButtonHardwareClass}) {
    EXPECT_FALSE(Registered(clsid)) << clsid;
  }
  EXPECT_TRUE(HalServices().empty());

  const Snapshot after = Take();
  EXPECT_EQ(after.files, before.files);
  EXPECT_EQ(RegistryChanges(before, after), std::vector<std::string>{});
  std::set<std::string> nodes_before = before.nodes;
  std::set<std::string> nodes_after = after.nodes;
  for (const std::string& node : kNodesThatStay) {
    nodes_before.erase(node);
    nodes_after.erase(node);
  }
  std::vector<std::string> node_changes;
  std::set_symmetric_difference(nodes_before.begin(), nodes_before.end(), nodes_after.begin(), nodes_after.end(),
                                std::back_inserter(node_changes));
  EXPECT_EQ(node_changes, std::vector<std::string>{});
}

}  // namespace
}  // namespace package_maker
