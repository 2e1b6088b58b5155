// The package's installer database played by the sequence runner in a fresh
// machine, with the real installer tool as a child of the custom actions and
// the machine's DIFx library: an install compared with a table, an uninstall
// leaving nothing but the logs, a failing install rolled back to nothing,
// an uninstall past a deleted or damaged model INF, an installation picture
// whose display goes away, and a restart the tool asks for reaching the
// installer at the end.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "install/custom_actions/picture/tests/own_x_server.h"
#include "install/profile_backup/profile_places.h"
#include "platform/devices/device_list.h"
#include "platform/devices/device_setup.h"
#include "platform/difx/driver_store.h"
#include "platform/files/file_handle.h"
#include "platform/files/same_content.h"
#include "platform/installer/installer_database.h"
#include "platform/installer/installer_tables.h"
#include "platform/machine/machine_db.h"
#include "platform/files/path_mapping.h"
#include "platform/process/process.h"
#include "platform/registry/registry_key.h"
#include "platform/security/file_security.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/sync/kernel_objects.h"
#include "platform/testing/install_file.h"
#include "platform/testing/registry_keys.h"
#include "platform/testing/temp_machine_root.h"
#include "platform/text/case_fold.h"
#include "tools/sequence_runner/product_registration.h"
#include "tools/sequence_runner/tests/package_database.h"
#include "tools/sequence_runner/tests/runner_process.h"

namespace sequence_runner {
namespace {

namespace fs = std::filesystem;
using testing::kModelInf;

constexpr const char* kImageClass = "{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
constexpr const char* kTempFolder = "C:\\ProgramData\\MRVDrvInstall";
constexpr const char* kRegistration =
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{7D3A51C2-9E40-4B8F-A6D1-2C5E8F0B9A13}";
constexpr const char* kKeptPackage = "Windows/Installer/{7D3A51C2-9E40-4B8F-A6D1-2C5E8F0B9A13}.msi";
// The room the installed product keeps for its uninstall.
constexpr const char* kUninstallRoom = "Windows/Installer/{7D3A51C2-9E40-4B8F-A6D1-2C5E8F0B9A13}.room";
constexpr const char* kHalCopy = "C:\\Program Files\\Kestrelon\\DUNE9X\\DUNE9XHK_0000_0.exe";
// The folders the package's programs are installed into.
constexpr const char* kProgramFolders[] = {"C:\\Program Files\\Kestrelon\\DUNE9X",
                                           "C:\\Program Files (x86)\\Kestrelon\\DUNE9X"};

using testing::RunResult;

// The runner's last line when the installer tool failed.
constexpr const char* kToolFailed =
    "result 1603 (InstallDriver failed: the driver installer tool failed (error 10); C:\\Log\\DifXActions.log tells "
    "why; the installation was rolled back)";

// Released counts stay at 0 for other installers that read them.
const std::set<std::string> kReleasedCounts = {
    "SOFTWARE\\Kestrelon", "SOFTWARE\\Kestrelon\\CommonFiles", "SOFTWARE\\Kestrelon\\CommonFiles\\64",
    "SOFTWARE\\WOW6432Node\\Kestrelon", "SOFTWARE\\WOW6432Node\\Kestrelon\\CommonFiles",
    "SOFTWARE\\WOW6432Node\\Kestrelon\\CommonFiles\\32"};

class PackageSequences : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    // The folders and keys every Windows machine has.
    for (const char* folder : {"C:\\Log", "C:\\ProgramData", "C:\\Program Files\\Common Files",
                               "C:\\Program Files (x86)\\Common Files", "C:\\Windows\\System32", "C:\\Windows\\SysWOW64",
                               "C:\\Windows\\INF", "C:\\Windows\\Installer", "C:\\Windows\\Twain_32",
                               "C:\\Windows\\Twain_64"}) {
      fs::create_directories(Host(folder));
    }
    for (const char* program : {"C:\\Windows\\System32\\RegSvr32.exe", "C:\\Windows\\SysWOW64\\RegSvr32.exe",
                                "C:\\Windows\\System32\\net.exe"}) {
      platform::testing::install_file(root(), SYSTEM_SHIM_PROGRAM, program);
    }
    database_ = root().directory() / "product.db";
    testing::build_package_database(database_, DIFX_LIBRARY);
    fs::create_directories(Host("C:\\Windows\\System32\\DriverStore\\FileRepository"));
    for (const char* key : {"SYSTEM\\CurrentControlSet\\Services",
                            "SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}"}) {
      platform::RegistryKey created;
      ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                    .create(key, platform::kKeyAllAccess | platform::kKeyWow64_64Key, created),
                platform::kErrorSuccess);
    }
    // Where installed products are registered, in the view the custom actions read.
    platform::RegistryKey uninstall;
    ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .create("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                          platform::kKeyAllAccess | platform::kKeyWow64_32Key, uninstall),
              platform::kErrorSuccess);
    // The scanner is attached: the driver package binds its node.
    std::string node;
    ASSERT_EQ(platform::create_root_device(root(), "IMAGE", kImageClass, {"DUNE9X_DRIVER_PNP_ID"}, node), 0u);
  }
  void TearDown() override {
    for (const char* service : {"DUNE9XMonitor", "DUNE9XHK", "DUNE9XHK_0000_0"}) {
      platform::ServiceStatus status;
      platform::stop_service_and_wait(service, 20000, status);
    }
  }

  static fs::path Host(std::string_view path) { return platform::map_windows_path(path).value(); }
  static bool Exists(std::string_view path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(Host(path), ignored));
  }

  RunResult Play(const char* mode) {
    return testing::play_runner(database_, mode, root().directory() / (std::string("report-") + mode + ".txt"));
  }


  // Every file and folder of the drive but the logs.
  std::set<std::string> Tree() const {
    std::set<std::string> entries;
    const fs::path drive = root().drive_c();
    for (auto it = fs::recursive_directory_iterator(drive); it != fs::recursive_directory_iterator(); ++it) {
      const std::string relative = fs::relative(it->path(), drive).string();
      if (relative == "Log") {
        it.disable_recursion_pending();
        continue;
      }
      entries.insert(relative);
    }
    return entries;
  }
  // The files (not folders) of the drive that are not in `before`, a
  // driver-store folder's hash as "*".
  std::set<std::string> FilesAdded(const std::set<std::string>& before) const {
    std::set<std::string> added;
    for (const std::string& entry : Tree()) {
      if (before.count(entry) || !fs::is_regular_file(root().drive_c() / entry)) continue;
      std::string name = entry;
      const std::size_t hash = name.find(".inf_");
      if (name.starts_with("Windows/System32/DriverStore/") && hash != std::string::npos) {
        name.replace(hash + 5, name.find('/', hash) - hash - 5, "*");
      }
      added.insert(name);
    }
    return added;
  }
  std::vector<platform::DeviceNode> ImagingNodes() const {
    std::vector<platform::DeviceNode> nodes;
    platform::list_device_nodes(root(), kImageClass, 0, nodes);
    return nodes;
  }
  // The imaging nodes with a driver.
  std::vector<std::string> BoundDevices() const {
    std::vector<std::string> bound;
    for (const platform::DeviceNode& node : ImagingNodes()) {
      if (!node.driver_key.empty()) bound.push_back(node.instance_id);
    }
    return bound;
  }
  static std::set<std::string> Keys() { return platform::testing::keys_below(platform::RootKey::LocalMachine, ""); }
  static std::set<std::string> KeysAdded(const std::set<std::string>& before) {
    std::set<std::string> added;
    for (const std::string& key : Keys()) {
      if (!before.count(key)) added.insert(key);
    }
    return added;
  }
  static bool IsInstalled(std::string_view service) {
    platform::ServiceConfig config;
    return platform::query_service(service, config) == platform::kErrorSuccess;
  }
  static bool IsRunning(std::string_view service) {
    platform::ServiceStatus status;
    return platform::query_service_status(service, status) == platform::kErrorSuccess &&
           status.current_state == platform::kServiceRunning;
  }
  // DRVCFG in one registry view: nullopt without the model's key, -1 for the key without the value.
  static std::optional<std::int64_t> Drvcfg(std::uint32_t view) {
    platform::RegistryKey key;
    if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
            .open("Software\\Kestrelon\\DUNE9X", platform::kKeyRead | view, key) != platform::kErrorSuccess) {
      return std::nullopt;
    }
    return platform::read_dword_or(key, "DRVCFG", 0xFFFFFFFF) == 0xFFFFFFFF
               ? -1
               : static_cast<std::int64_t>(platform::read_dword_or(key, "DRVCFG", 0));
  }
  // The custom actions' and the tool's logs, for a failure's message.
  static std::string Logs() {
    std::string text;
    for (const char* log : {"C:\\Log\\CustomActions.log", "C:\\Log\\DifXActions.log", "C:\\Log\\CoInstaller.log"}) {
      std::ifstream in(Host(log));
      text += std::string(log) + ":\n" + std::string(std::istreambuf_iterator<char>(in), {});
    }
    return text;
  }
  // The first argument of each run of a recording stand-in.
  std::vector<std::string> Records(const std::string& file_name) const {
    std::vector<std::string> runs;
    std::ifstream in(root().directory() / "records" / (file_name + ".log"));
    for (std::string line; std::getline(in, line);) runs.push_back(line.substr(0, line.find('\t')));
    return runs;
  }
  void ReplaceDifx(const char* built) { testing::replace_binary_row(database_, "DIFxAPIx", built); }

  // The machine as a failed run must leave it: every file with its bytes
  // and its owner and access list (the logs aside), every key with its values, users' too, every device
  // node with its driver key, the monitor
  // service, the device's HAL service and the driver store.
  struct MachineState {
    std::map<std::string, std::string> entries;
    bool monitor_installed = false;
    bool monitor_running = false;
    bool hal_running = false;  // the bound device's own HAL copy
    std::optional<std::string> stored;
  };
  MachineState State() const {
    MachineState state;
    const fs::path drive = root().drive_c();
    for (const std::string& entry : Tree()) {
      const fs::path path = drive / entry;
      std::ifstream in(path, std::ios::binary);
      // A folder with its mode: one made again comes back as it was made.
      state.entries["file " + entry] =
          fs::is_directory(path) ? "<folder " + std::to_string(static_cast<unsigned>(fs::status(path).permissions())) + ">"
                                 : std::string(std::istreambuf_iterator<char>(in), {});
      std::string windows = "C:\\" + entry;
      std::replace(windows.begin(), windows.end(), '/', '\\');
      platform::FileSecurity security;
      platform::get_file_security(windows, security);
      std::string access = security.dacl ? "" : "none";
      for (const platform::AccessEntry& ace : security.dacl.value_or(std::vector<platform::AccessEntry>{})) {
        access += ace.sid + ":" + std::to_string(ace.mask) + " ";
      }
      state.entries["security " + entry] = security.owner + " " + access;
    }
    for (const auto& [name, value] : platform::testing::values_below(platform::RootKey::LocalMachine, "")) {
      state.entries["HKLM " + name] = value;
    }
    for (const auto& [name, value] : platform::testing::values_below(platform::RootKey::Users, "")) {
      state.entries["HKU " + name] = value;
    }
    std::vector<platform::DeviceNode> nodes;
    platform::list_device_nodes(root(), "", platform::kDigcfAllClasses, nodes);
    // A node put back may carry its identity in another letter case.
    for (const platform::DeviceNode& node : nodes) {
      state.entries["node " + platform::ascii_upper(node.instance_id)] =
          node.driver_key + (node.started ? " started" : "");
    }
    // The files with a security record of their own: a rollback adds none.
    platform::MachineDb db(root());
    platform::DbStatement records =
        db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'file_security'");
    if (records.step()) {
      for (platform::DbStatement paths = db.prepare("SELECT path FROM file_security"); paths.step();) {
        state.entries["record " + paths.column_text(0)] = "";
      }
    }
    // The device's HAL service runs the copy that is there, not a replaced build.
    platform::ServiceStatus hal;
    if (platform::query_service_status("DUNE9XHK_0000_0", hal) == platform::kErrorSuccess &&
        hal.current_state == platform::kServiceRunning) {
      state.entries["hal process"] =
          platform::same_content("/proc/" + std::to_string(hal.process_id) + "/exe", Host(kHalCopy)) ? "its copy"
                                                                                                     : "another build";
    }
    state.monitor_installed = IsInstalled("DUNE9XMonitor");
    state.monitor_running = IsRunning("DUNE9XMonitor");
    state.hal_running = IsRunning("DUNE9XHK_0000_0");
    state.stored = platform::difx::stored_inf_path(kModelInf);
    return state;
  }
  // What differs between two states, one line each, but for what a failed
  // run may change: a released use count stays at 0 for other installers.
  // The model's older device node the tool removes before it installs comes
  // back with its published INF, its per-device HAL copy and service.
  static std::string Differences(const MachineState& before, const MachineState& after) {
    auto may_come = [](const std::string& name, const std::string& value) {
      for (const std::string& key : kReleasedCounts) {
        if (name == "HKLM " + key) return true;
        // A released count: a REG_DWORD 0 right below a count key.
        if (name.starts_with("HKLM " + key + "\\") && name.find('\\', key.size() + 6) == std::string::npos &&
            value == std::string("4:") + std::string(4, '\0')) {
          return true;
        }
      }
      return false;
    };
    std::string text;
    for (const auto& [name, value] : before.entries) {
      auto found = after.entries.find(name);
      if (found == after.entries.end()) {
        text += "gone: " + name + "\n";
      } else if (found->second != value) {
        // An owner or access list says what it was and is.
        const bool says_what = name.starts_with("security ") || value.starts_with("<folder ");
        text += "changed: " + name + (says_what ? " [" + value + "] -> [" + found->second + "]" : std::string()) + "\n";
      }
    }
    for (const auto& [name, value] : after.entries) {
      if (!before.entries.count(name) && !may_come(name, value)) text += "added: " + name + "\n";
    }
    if (before.monitor_installed != after.monitor_installed) text += "monitor service installed or not\n";
    if (before.monitor_running != after.monitor_running) text += "monitor service running or not\n";
    if (before.hal_running != after.hal_running) text += "HAL service running or not\n";
    if (before.stored != after.stored) text += "driver store\n";
    return text;
  }
  // Files of the package whose owner and access list an administrator
  // changed, one the installer tool places and one of the package's own
  // file table: a rollback gives them back their records, not those their
  // removal and installation leave.
  static void GuardFiles() {
    platform::FileSecurity guarded;
    guarded.owner = "S-1-5-21-1000";
    guarded.dacl = std::vector<platform::AccessEntry>{{"S-1-5-18", 0x10000000}, {"S-1-5-21-1000", 0xA0000000}};
    for (const char* file : {"C:\\Program Files\\Kestrelon\\DUNE9X\\DUNE9XK.dll", kModelInf}) {
      ASSERT_EQ(platform::set_file_security(file, guarded), platform::kErrorSuccess) << file;
    }
  }
  // Two users' TWAIN settings, the model's HWProps.ini and each user's
  // button application profile of the scanner.
  static void WriteUsersSettings() {
    const std::optional<profiles::UserFolders> users = profiles::FindUserFolders();
    ASSERT_TRUE(users);
    for (const auto& [user, sid] : {std::pair{"Tester", "S-1-5-21-1000"}, std::pair{"Second", "S-1-5-21-1001"}}) {
      // Made as the machine makes folders, as the settings pages do.
      ASSERT_EQ(platform::create_windows_directories(profiles::TwainSettingsFolder(*users, user, "DUNE9X")),
                platform::kErrorSuccess);
      const fs::path settings = Host(profiles::TwainSettingsFolder(*users, user, "DUNE9X") + "\\settings.dat");
      std::ofstream(settings) << "resolution=300 for " << user;
      std::ofstream(settings.parent_path() / "presets.xml") << "<presets user='" << user << "'/>";
      platform::RegistryKey profile;
      ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::Users)
                    .create(std::string(sid) + "\\Software\\Kestrelon\\Jumplink 4.0\\Kestrelon Duneskipper 9X",
                            platform::kKeyAllAccess, profile),
                platform::kErrorSuccess);
      ASSERT_EQ(profile.set_string("Button1", std::string("Scan to PDF for ") + user), platform::kErrorSuccess);
      platform::RegistryKey events;
      ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::Users)
                    .create(std::string(sid) + "\\Software\\Kestrelon\\Jumplink 4.0\\EventProfiles",
                            platform::kKeyAllAccess, events),
                platform::kErrorSuccess);
      ASSERT_EQ(events.set_dword("Button2", 7), platform::kErrorSuccess);
    }
    const std::string hwprops_path = profiles::ModelHWPropsPath("DUNE9X");
    ASSERT_EQ(platform::create_windows_directories(hwprops_path.substr(0, hwprops_path.rfind('\\'))),
              platform::kErrorSuccess);
    std::ofstream(Host(hwprops_path)) << "[Lamp]\nTimeout=15\n";
  }
  // Every user's data of the scanner, byte for byte: the TWAIN settings
  // files, HWProps.ini and every value below HKEY_USERS.
  std::map<std::string, std::string> UsersData() const {
    std::map<std::string, std::string> data;
    for (const auto& [name, value] : State().entries) {
      const bool users_file = name.starts_with("file ") && name.find("/Kestrelon/TWAIN/") != std::string::npos;
      if (users_file || name.starts_with("HKU ") || (name.starts_with("file ") && name.ends_with("HWProps.ini"))) {
        data[name] = value;
      }
    }
    return data;
  }
  // A package of a newer version: every listed file a newer build, the
  // programs the recording stand-in with a build stamp of their own.
  void NewerPayload() {
    std::ifstream in(SYSTEM_SHIM_PROGRAM, std::ios::binary);
    const std::string program(std::istreambuf_iterator<char>(in), {});
    for (const std::string& listed : testing::listed_files()) {
      platform::add_binary_row(database_, listed,
                               Bytes(listed.ends_with(".exe") ? program + "\nbuild " + listed + " 2.0.0.6"
                                                              : listed + " 2.0.0.6"));
    }
    platform::set_database_property(database_, "ProductVersion", "2.0.6");
  }
  // The installed version the product's registration names; empty when none.
  static std::string RegisteredVersion() {
    return platform::read_string_or(platform::RootKey::LocalMachine,
                                    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                                    "{7D3A51C2-9E40-4B8F-A6D1-2C5E8F0B9A13}",
                                    "DisplayVersion", "", platform::kKeyWow64_32Key);
  }
  static std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

  // Installs, writes users' settings, then runs an install again that fails
  // (a newer payload or the same, with `difx` as the DIFx library, with
  // `held_open` held by another program): the machine is as before, and
  // the next install succeeds.
  void FailedReinstallLeavesTheMachine(bool newer, const char* difx, const char* held_open) {
    ASSERT_EQ(Play("install").exit_code, 0u) << Logs();
    ASSERT_NO_FATAL_FAILURE(WriteUsersSettings());
    const MachineState before = State();
    if (newer) NewerPayload();
    ReplaceDifx(difx);
    std::optional<platform::FileHandle> holder;
    if (held_open != nullptr) {
      holder.emplace();
      ASSERT_EQ(platform::FileHandle::open(held_open, platform::kGenericRead, 0,
                                           platform::CreationDisposition::OpenExisting, *holder),
                platform::kErrorSuccess);
    }
    const RunResult failed = Play("install");
    EXPECT_EQ(failed.exit_code, 1603u);
    ASSERT_FALSE(failed.lines.empty());
    EXPECT_EQ(failed.lines.back(), kToolFailed);  // the console says what failed
    EXPECT_EQ(Differences(before, State()), "") << Logs();
    holder.reset();
    ReplaceDifx(DIFX_LIBRARY);
    EXPECT_EQ(Play("install").exit_code, 0u) << Logs();
    EXPECT_TRUE(IsRunning("DUNE9XMonitor"));
    EXPECT_EQ(RegisteredVersion(), newer ? "2.0.6" : "2.0.5");
  }

  // Plays an install that fails in the tool (InstallDriver answers 10) and
  // finds the machine as it was before.
  void ExpectTheFailedInstallRolledBackToNothing() {
    const std::set<std::string> tree_before = Tree();
    const std::set<std::string> keys_before = Keys();

    const RunResult install = Play("install");
    EXPECT_EQ(install.exit_code, 1603u);
    // The rollbacks met before the failure, newest first; nothing after it.
    EXPECT_EQ(install.lines,
              (std::vector<std::string>{"immediate Initialize 0", "immediate MSIStopRequest 0", "immediate ProfileVault 0",
                                        "immediate PrepareInstallation 0", "deferred InstallFiles 0",
                                        "deferred InstallDriver 10",
                                        "rollback InstallDriver_Rollback 0", "rollback InstallFiles 0",
                                        "rollback RestoreProfiles_Rollback 0",
                                        "rollback PrepareInstallation_1_Rollback 0", kToolFailed}));
    EXPECT_EQ(Tree(), tree_before);
    const std::set<std::string> added = KeysAdded(keys_before);
    for (const std::string& key : added) EXPECT_TRUE(kReleasedCounts.count(key)) << key;
    EXPECT_EQ(Drvcfg(platform::kKeyWow64_32Key), std::nullopt);
    EXPECT_EQ(Drvcfg(platform::kKeyWow64_64Key), std::nullopt);
    EXPECT_FALSE(IsInstalled("DUNE9XMonitor"));
    EXPECT_FALSE(IsInstalled("DUNE9XHK"));
    EXPECT_FALSE(platform::difx::stored_inf_path(kModelInf).has_value());
  }

  fs::path database_;
};


TEST_F(PackageSequences, AnInstallMatchesTheTableAndAnUninstallLeavesOnlyTheLogs) {
  const std::set<std::string> tree_before = Tree();
  const std::set<std::string> keys_before = Keys();

  const RunResult install = Play("install");
  EXPECT_EQ(install.exit_code, 0u) << Logs();
  EXPECT_EQ(install.lines, (std::vector<std::string>{
                               "immediate Initialize 0", "immediate MSIStopRequest 0", "immediate ProfileVault 0", "immediate PrepareInstallation 0",
                               "deferred InstallFiles 0", "deferred InstallDriver 0",
                               "deferred LaunchInstallationPicture 0", "deferred RestoreProfiles 0",
                               "deferred SignalHWChange 0", "deferred RegisterProduct 0",
                               "commit CleanupInstallation 0", "immediate CheckReboot 0", "result 0"}));
  // Every file the install added: the model INF and the installation pages, the listed files (the data
  // source where the device's TWAIN_DS_PATH names it among them), the shared
  // library, the help folders, the driver package in the store, the
  // bound device's own HAL copy, and the kept package with the room kept for
  // the uninstall.
  const std::string pf = "Program Files/Kestrelon/DUNE9X/";
  const std::string pf86 = "Program Files (x86)/Kestrelon/DUNE9X/";
  const std::string store = "Windows/System32/DriverStore/FileRepository/dune9x.inf_*/";
  EXPECT_EQ(FilesAdded(tree_before),
            (std::set<std::string>{pf86 + "Drivers/DUNE9X.inf", pf86 + "InstallRef.htm", pf86 + "Page2.htm",
                                   "Windows/System32/DUNE9X.DLL", "Windows/SysWOW64/DUNE9X.DLL",
                                   pf + "DUNE9XK.dll", pf + "DUNE9XHK.exe", pf + "DUNE9XHK_0000_0.exe", pf + "DUNE9XIP.dll",
                                   pf + "DUNE9XMonitor.exe",
                                   pf + "DUNE9XInvokeTask.exe", pf86 + "DUNE9XIP.dll", pf86 + "DUNE9XQK.dll",
                                   pf86 + "MRVScannerCalibrator.exe", pf86 + "JLDUNE9X.dll",
                                   "Windows/Twain_32/Kestrelon/DUNE9X.ds",
                                   pf86 + "DUNE9XNotificationsWrapper.exe",
                                   "Program Files (x86)/Common Files/Kestrelon/Common/MRVPrgsView.dll",
                                   "Program Files/Common Files/Kestrelon/MRVUtils.dll",
                                   "Windows/Twain_32/DUNE9X/ENG/HELP_ENU.chm", "Windows/Twain_32/DUNE9X/DEU/HELP_DEU.chm",
                                   "Windows/Twain_64/DUNE9X/ENG/HELP_ENU.chm", "Windows/Twain_64/DUNE9X/DEU/HELP_DEU.chm",
                                   "Windows/INF/oem0.inf", store + "DUNE9X.inf", kKeptPackage, kUninstallRoom}));
  EXPECT_FALSE(Exists(kTempFolder));  // the commit action emptied it away
  // Every key the install added: the use counts in both views, the model's
  // settings key in both, the bound device's driver key, the monitor service
  // and the device's HAL service.
  std::set<std::string> keys = kReleasedCounts;
  for (const char* key :
       {"SOFTWARE\\Kestrelon\\CommonFiles\\64\\Models", "SOFTWARE\\Kestrelon\\CommonFiles\\64\\Models\\DUNE9X",
        "SOFTWARE\\Kestrelon\\DUNE9X", "SOFTWARE\\WOW6432Node\\Kestrelon\\CommonFiles\\32\\Models",
        "SOFTWARE\\WOW6432Node\\Kestrelon\\CommonFiles\\32\\Models\\DUNE9X",
        "SOFTWARE\\WOW6432Node\\Kestrelon\\DUNE9X",
        "SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0000",
        "SYSTEM\\CurrentControlSet\\Services\\DUNE9XMonitor", "SYSTEM\\CurrentControlSet\\Services\\DUNE9XHK_0000_0",
        kRegistration}) {
    keys.insert(key);
  }
  EXPECT_EQ(KeysAdded(keys_before), keys);
  // DRVCFG in the custom actions' own (32-bit) view; the 64-bit view gets the keys only.
  EXPECT_EQ(Drvcfg(platform::kKeyWow64_32Key), std::optional<std::int64_t>(7));
  EXPECT_EQ(Drvcfg(platform::kKeyWow64_64Key), std::optional<std::int64_t>(-1));
  struct ServiceRow {
    const char* name;
    bool installed;
    bool running;
  };
  // The HAL service is a per-device copy the device's own set-up makes, not the tool.
  for (const ServiceRow& row : {ServiceRow{"DUNE9XMonitor", true, true}, ServiceRow{"DUNE9XHK", false, false},
                                ServiceRow{"DUNE9XHK_0000_0", true, true}}) {
    EXPECT_EQ(IsInstalled(row.name), row.installed) << row.name;
    EXPECT_EQ(IsRunning(row.name), row.running) << row.name;
  }
  EXPECT_TRUE(platform::difx::stored_inf_path(kModelInf).has_value());
  // Registrations: four COM libraries through the system's tool, the notifications server as a local server.
  EXPECT_EQ(Records("regsvr32.exe").size(), 4u);
  EXPECT_EQ(Records("dune9xnotificationswrapper.exe"), std::vector<std::string>{"-RegServer"});

  const RunResult uninstall = Play("uninstall");
  EXPECT_EQ(uninstall.exit_code, 0u);
  EXPECT_EQ(uninstall.lines,
            (std::vector<std::string>{"immediate MSIStopRequest 0", "immediate PrepareInstallation 0",
                                      "deferred KeepRemovedData 0", "deferred UninstallDriver 0",
                                      "deferred RemoveFiles 0", "deferred CleanupFolders 0",
                                      "deferred UnregisterProduct 0", "commit DropRemovedData 0",
                                      "commit CleanupInstallation 0", "immediate CheckReboot 0", "result 0"}));
  EXPECT_EQ(Tree(), tree_before);
  EXPECT_EQ(KeysAdded(keys_before), kReleasedCounts);
  EXPECT_FALSE(IsInstalled("DUNE9XMonitor"));
  EXPECT_FALSE(IsInstalled("DUNE9XHK"));
  EXPECT_FALSE(IsInstalled("DUNE9XHK_0000_0"));
  EXPECT_FALSE(platform::difx::stored_inf_path(kModelInf).has_value());
  EXPECT_TRUE(Exists("C:\\Log\\CustomActions.log"));
  EXPECT_TRUE(Exists("C:\\Log\\DifXActions.log"));
}

TEST_F(PackageSequences, AnInstallFailingInTheToolIsRolledBackToNothing) {
  ReplaceDifx(DIFX_BAD_ENVIRONMENT);  // a DIFx library that does not fit the system
  ExpectTheFailedInstallRolledBackToNothing();
}

// A model INF that names no device of this platform: the DIFx library
// refuses the package, and the installation fails as for any tool failure.
TEST_F(PackageSequences, AModelInfNamingNoDeviceOfThisPlatformFailsTheInstall) {
  std::ifstream in(PACKAGE_DIR "/DUNE9X.inf", std::ios::binary);
  std::string inf(std::istreambuf_iterator<char>(in), {});
  const std::string manufacturer = "%Mfg%=Kestrelon,NTamd64,NTx86";
  ASSERT_NE(inf.find(manufacturer), std::string::npos);
  inf.replace(inf.find(manufacturer), manufacturer.size(), "%Mfg%=Kestrelon,NTarm64");
  platform::add_file_row(database_, kModelInf, Bytes(inf));
  ExpectTheFailedInstallRolledBackToNothing();
  EXPECT_NE(Logs().find("E0000301"), std::string::npos) << Logs();
}

// A repair, an upgrade or a second install that fails gives back the
// installation that was there, with every user's settings, untouched; the
// next install succeeds.
TEST_F(PackageSequences, AFailedRepairLeavesTheEarlierInstallationAndTheSettings) {
  FailedReinstallLeavesTheMachine(false, DIFX_BAD_ENVIRONMENT, nullptr);
}

TEST_F(PackageSequences, AFailedUpgradeLeavesTheEarlierInstallationAndTheSettings) {
  FailedReinstallLeavesTheMachine(true, DIFX_BAD_ENVIRONMENT, nullptr);
}

TEST_F(PackageSequences, AnUpgradeMeetingAFileHeldOpenLeavesTheEarlierInstallation) {
  FailedReinstallLeavesTheMachine(true, DIFX_LIBRARY, "C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\DUNE9XQK.dll");
}

// A fresh install that fails leaves what was there before it: the files of
// another product it replaced, and settings an earlier installation left.
TEST_F(PackageSequences, AFailedFreshInstallLeavesWhatOthersPutThere) {
  const fs::path other = Host("C:\\Windows\\System32\\DUNE9X.DLL");
  std::ofstream(other) << "another product's library";
  ASSERT_NO_FATAL_FAILURE(WriteUsersSettings());
  const MachineState before = State();
  ReplaceDifx(DIFX_BAD_ENVIRONMENT);
  EXPECT_EQ(Play("install").exit_code, 1603u);
  EXPECT_EQ(Differences(before, State()), "") << Logs();
  ReplaceDifx(DIFX_LIBRARY);
  EXPECT_EQ(Play("install").exit_code, 0u) << Logs();
}

// A run killed at a step of an install or an upgrade (a hung action there)
// is rolled back by the next run before anything else: the machine and
// every user's settings are as before the killed run; the next install
// succeeds.
struct KillPoint {
  const char* name;
  int number;  // the hung action's place in the install sequence
  bool installed_before;
  bool newer;  // the killed run is an upgrade
};
void PrintTo(const KillPoint& point, std::ostream* out) { *out << point.name; }

class KilledRun : public PackageSequences, public ::testing::WithParamInterface<KillPoint> {
 protected:
  // The package (a newer payload when asked) with a hung action at `number`.
  void PackageHangingAt(int number, bool newer) {
    fs::remove(database_);
    testing::build_package_database(database_, DIFX_LIBRARY);
    if (newer) NewerPayload();
    testing::replace_binary_row(database_, "TestLib", TEST_ACTIONS);
    platform::add_custom_action(database_, {"Hang", platform::kCustomActionDll | platform::kCustomActionInScript,
                                            "TestLib", "Hang", ""});
    platform::add_sequence_action(database_, "install", number, "Hang");
  }
};

TEST_P(KilledRun, TheNextRunRollsItBackAndTheInstallAfterSucceeds) {
  const KillPoint& point = GetParam();
  if (point.installed_before) {
    ASSERT_EQ(Play("install").exit_code, 0u) << Logs();
  }
  ASSERT_NO_FATAL_FAILURE(WriteUsersSettings());
  const MachineState before = State();

  PackageHangingAt(point.number, point.newer);
  platform::Created<platform::Event> running =
      platform::Event::create(platform::EventReset::kManual, false, "Global\\TestActionRunning");
  std::optional<platform::Process> killed =
      testing::start_runner(database_, "install", root().directory() / "killed.txt");
  ASSERT_TRUE(killed);
  ASSERT_EQ(running.object.wait(120000), platform::kWaitObject0);
  ASSERT_TRUE(killed->terminate(9));
  ASSERT_EQ(killed->wait(60000), platform::WaitResult::Signaled);
  EXPECT_TRUE(Exists("C:\\Config.Msi"));  // the killed run's rollback script

  // The next run, of another product with nothing to do, rolls it back first.
  const fs::path other = root().directory() / "other.db";
  platform::create_installer_database(other);
  const RunResult next = testing::play_runner(other, "install", root().directory() / "next.txt");
  EXPECT_EQ(next.exit_code, 0u);
  ASSERT_FALSE(next.lines.empty());
  EXPECT_EQ(next.lines.front(), "rolling back an interrupted installation");
  EXPECT_EQ(Differences(before, State()), "") << Logs();
  EXPECT_FALSE(Exists("C:\\Config.Msi"));

  fs::remove(database_);
  testing::build_package_database(database_, DIFX_LIBRARY);
  if (point.newer) NewerPayload();
  EXPECT_EQ(Play("install").exit_code, 0u) << Logs();
  EXPECT_TRUE(IsRunning("DUNE9XMonitor"));
}

// The install sequence: PrepareInstallation 30, its rollback 40,
// RestoreProfiles_Rollback 50, InstallFiles 60, InstallDriver_Rollback 70, InstallDriver
// 80, RestoreProfiles 100, SignalHWChange 110, CleanupInstallation (commit)
// 120.
INSTANTIATE_TEST_SUITE_P(
    AtEachStep, KilledRun,
    ::testing::Values(KillPoint{"FreshInstallAfterTheFiles", 65, false, false},
                      KillPoint{"FreshInstallAfterTheDriver", 85, false, false},
                      KillPoint{"UpgradeAfterTheFiles", 65, true, true},
                      KillPoint{"UpgradeAfterTheDriver", 85, true, true},
                      KillPoint{"UpgradeAfterTheLastDeferredStep", 115, true, true}),
    [](const ::testing::TestParamInfo<KillPoint>& info) { return std::string(info.param.name); });

// An upgrade to a package of a higher version, in one run as a user starts
// it: the installed version is replaced inside the installation, and every
// user's settings and profiles stay, byte for byte.
TEST_F(PackageSequences, AnUpgradeToAHigherVersionKeepsEveryUsersSettingsAndProfiles) {
  ASSERT_EQ(Play("install").exit_code, 0u) << Logs();
  ASSERT_NO_FATAL_FAILURE(WriteUsersSettings());
  const std::map<std::string, std::string> users = UsersData();
  ASSERT_GE(users.size(), 9u);  // four files, HWProps.ini and the users' values
  const std::vector<std::string> bound = BoundDevices();
  ASSERT_EQ(bound.size(), 1u);
  NewerPayload();
  const RunResult upgrade = Play("install");
  EXPECT_EQ(upgrade.exit_code, 0u) << Logs();
  ASSERT_FALSE(upgrade.lines.empty());
  EXPECT_EQ(upgrade.lines.front(), "installed version 2.0.5 is upgraded");
  EXPECT_EQ(UsersData(), users);
  EXPECT_EQ(RegisteredVersion(), "2.0.6");
  EXPECT_TRUE(IsRunning("DUNE9XMonitor"));
  // The attached scanner is still bound through the same node, its HAL service running.
  EXPECT_EQ(BoundDevices(), bound);
  EXPECT_TRUE(IsRunning("DUNE9XHK_0000_0"));
  std::ifstream library(Host("C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\DUNE9XQK.dll"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(library), {}), "DUNE9XQK.dll 2.0.0.6");
  // The installer keeps the package it installed, unchanged by its reading.
  std::ifstream kept(root().drive_c() / kKeptPackage, std::ios::binary);
  std::ifstream played(database_, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), std::string(std::istreambuf_iterator<char>(played), {}));
  EXPECT_FALSE(Exists(kTempFolder));
}

// An upgrade from a version old enough that its profiles are parked while it
// is replaced (the real backup tool) keeps them when it succeeds, and gives
// them back when it fails.
TEST_F(PackageSequences, AnUpgradeParkingTheProfilesOfAnOldVersionKeepsThemWhetherItSucceedsOrFails) {
  testing::replace_binary_row(database_, "ProfileVault", PROFILE_VAULT_PROGRAM);
  platform::set_database_property(database_, "ProductVersion", "0.9.0");
  ASSERT_EQ(Play("install").exit_code, 0u) << Logs();
  ASSERT_NO_FATAL_FAILURE(WriteUsersSettings());
  const MachineState before = State();
  const std::map<std::string, std::string> users = UsersData();
  NewerPayload();
  ReplaceDifx(DIFX_BAD_ENVIRONMENT);
  EXPECT_EQ(Play("install").exit_code, 1603u);
  EXPECT_EQ(Differences(before, State()), "") << Logs();
  EXPECT_NE(Logs().find("RestoreProfiles_Rollback START"), std::string::npos);
  ReplaceDifx(DIFX_LIBRARY);
  EXPECT_EQ(Play("install").exit_code, 0u) << Logs();
  EXPECT_EQ(UsersData(), users);
  EXPECT_EQ(RegisteredVersion(), "2.0.6");
  // The parking place went with what it held.
  EXPECT_FALSE(Exists("C:\\ProgramData\\Kestrelon\\Parked Settings"));
}

// An uninstall that fails (an action of its script fails right after the
// driver and the users' data went, or after the files went) leaves the
// installation and every user's data as they were, and says why; the next
// uninstall succeeds.
TEST_F(PackageSequences, AFailedUninstallLeavesTheInstallationAndTheUsersData) {
  struct Case {
    const char* what;
    int broken_at;  // where a deferred action whose library is missing sits in the uninstall sequence
  };
  for (const Case& c : {Case{"after UninstallDriver", 75}, Case{"after RemoveFiles", 105}}) {
    fs::remove(database_);
    testing::build_package_database(database_, DIFX_LIBRARY);
    ASSERT_EQ(Play("install").exit_code, 0u) << c.what << Logs();
    ASSERT_NO_FATAL_FAILURE(WriteUsersSettings());
    ASSERT_NO_FATAL_FAILURE(GuardFiles());
    // A file of the package's own table that is no longer as the package
    // wrote it comes back as it was, not as the package has it.
    std::ofstream(Host("C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\Page2.htm"), std::ios::app) << "<!-- edited -->";
    const MachineState before = State();
    platform::add_custom_action(database_, {"Broken", platform::kCustomActionDll | platform::kCustomActionInScript,
                                            "NoSuchRow", "Broken", ""});
    platform::add_sequence_action(database_, "uninstall", c.broken_at, "Broken");
    const RunResult failed = Play("uninstall");
    EXPECT_EQ(failed.exit_code, 1603u) << c.what;
    ASSERT_FALSE(failed.lines.empty());
    EXPECT_EQ(failed.lines.back(),
              "result 1603 (Broken failed: no Binary row NoSuchRow; the installation was rolled back)");
    EXPECT_EQ(Differences(before, State()), "") << c.what << Logs();
    fs::remove(database_);
    testing::build_package_database(database_, DIFX_LIBRARY);
    EXPECT_EQ(Play("uninstall").exit_code, 0u) << c.what << Logs();
    EXPECT_FALSE(IsInstalled("DUNE9XMonitor")) << c.what;
    EXPECT_EQ(RegisteredVersion(), "") << c.what;
    // A file made later where a removed one was is a new one: the removed
    // one's owner and access list went with it.
    ASSERT_EQ(platform::create_windows_directories(std::string(kModelInf).substr(0, std::string(kModelInf).rfind('\\'))),
              platform::kErrorSuccess);
    std::ofstream(Host(kModelInf)) << "another";
    platform::FileSecurity later;
    ASSERT_EQ(platform::get_file_security(kModelInf, later), platform::kErrorSuccess);
    EXPECT_FALSE(later.dacl.has_value()) << c.what;
    fs::remove(Host(kModelInf));
  }
}

// A step that cannot write where it must (the program folders read-only,
// or the installer's folder, so the registration can't be written): the
// run fails, its last line names the step and its cause, the rollback puts
// everything back (files still in place are nothing to write back) and
// says nothing failed, the machine is as before with the device's HAL copy
// at the old build and running; the next run succeeds.
TEST_F(PackageSequences, AStepMeetingAReadOnlyFolderLeavesTheInstallationAndSaysWhy) {
  struct Case {
    const char* what;
    const char* mode;
    bool newer;
    std::vector<std::string> read_only;  // Windows paths
    std::string last_line_start;
  };
  const std::vector<std::string> programs(std::begin(kProgramFolders), std::end(kProgramFolders));
  // The uninstall last: its success takes the scanner's node with it.
  const std::vector<Case> cases = {
      {"repair", "install", false, programs, "result 1603 (InstallFiles failed: cannot write C:\\Program Files"},
      {"upgrade", "install", true, programs, "result 1603 (InstallFiles failed: cannot write C:\\Program Files"},
      {"upgrade whose registration can't be written", "install", true, {"C:\\Windows\\Installer"},
       "result 1603 (RegisterProduct failed: cannot keep the package as C:\\Windows\\Installer\\"},
      {"uninstall", "uninstall", false, programs,
       "result 1603 (UninstallDriver failed: the driver installer tool failed: C:\\Program Files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(database_);
    testing::build_package_database(database_, DIFX_LIBRARY);
    ASSERT_EQ(Play("install").exit_code, 0u) << Logs();
    ASSERT_NO_FATAL_FAILURE(WriteUsersSettings());
    ASSERT_NO_FATAL_FAILURE(GuardFiles());
    ASSERT_TRUE(IsRunning("DUNE9XHK_0000_0"));
    const MachineState before = State();
    if (c.newer) NewerPayload();
    std::vector<fs::path> read_only;
    for (const std::string& folder : c.read_only) read_only.push_back(Host(folder));
    const RunResult failed =
        testing::play_runner(database_, c.mode, root().directory() / "read-only.txt", "", read_only);
    EXPECT_EQ(failed.exit_code, 1603u);
    ASSERT_FALSE(failed.lines.empty());
    EXPECT_TRUE(failed.lines.back().starts_with(c.last_line_start)) << failed.lines.back();
    EXPECT_TRUE(failed.lines.back().ends_with("; the installation was rolled back)")) << failed.lines.back();
    for (const std::string& line : failed.lines) {
      EXPECT_FALSE(line.starts_with("rollback ") && !line.ends_with(" 0")) << line << "\n" << Logs();
    }
    EXPECT_EQ(Differences(before, State()), "") << Logs();
    EXPECT_EQ(Play(c.mode).exit_code, 0u) << Logs();
    EXPECT_EQ(IsRunning("DUNE9XMonitor"), std::string_view(c.mode) == "install");
    EXPECT_EQ(RegisteredVersion(), std::string_view(c.mode) == "uninstall" ? "" : c.newer ? "2.0.6" : "2.0.5");
  }
}

// A disk that fills up during a fresh install (no file may grow past a
// size, as on a full disk): the install fails and says why, nothing of it
// stays (the extracted payload, folders, keys), and the install after, with
// room again, succeeds.
TEST_F(PackageSequences, AnInstallMeetingAFullDiskLeavesNothingAndSaysWhy) {
  ASSERT_NO_FATAL_FAILURE(WriteUsersSettings());
  const MachineState before = State();
  const fs::path report = root().directory() / "full-disk.txt";
  {
    const int out = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    platform::SpawnOptions options;
    options.program = "/bin/bash";
    // Writes past the limit fail with EFBIG, as on a full disk, instead of ending the process.
    options.arguments = {"/bin/bash", "-c", "trap '' XFSZ; ulimit -f 512; exec \"$0\" \"$@\"", SEQUENCE_RUNNER_PROGRAM,
                         database_.string(), "install"};
    options.environment = {{"TMPDIR", root().directory().string()}};
    options.stdout_fd = out;
    platform::SpawnResult started = platform::Process::spawn(options);
    ::close(out);
    ASSERT_TRUE(started.process) << started.detail;
    ASSERT_EQ(started.process->wait(240000), platform::WaitResult::Signaled);
    EXPECT_EQ(started.process->exit_code(), 1603u);
  }
  std::ifstream in(report);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  EXPECT_TRUE(last.starts_with("result 1603 (") && last.find(" failed") != std::string::npos) << last;
  EXPECT_EQ(Differences(before, State()), "") << Logs();
  EXPECT_FALSE(Exists(kTempFolder));
  EXPECT_EQ(Play("install").exit_code, 0u) << Logs();
  EXPECT_TRUE(IsRunning("DUNE9XMonitor"));
}

// The installer reads the package without changing a byte of it or leaving
// anything beside it, and keeps an exact copy; a kept copy that was damaged
// is refused, and the product's own package uninstalls it.
TEST_F(PackageSequences, ThePackageIsReadUnchangedAndADamagedKeptCopyGivesWay) {
  auto read = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string package = read(database_);
  auto beside = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(database_.parent_path())) {
      if (entry.path().filename().string().starts_with(database_.filename().string())) {
        names.insert(entry.path().filename().string());
      }
    }
    return names;
  };
  const std::set<std::string> files_before = beside();
  ASSERT_EQ(Play("install").exit_code, 0u) << Logs();
  EXPECT_EQ(read(database_), package);
  EXPECT_EQ(beside(), files_before);
  const fs::path kept = root().drive_c() / kKeptPackage;
  EXPECT_EQ(read(kept), package);

  {
    std::fstream damage(kept, std::ios::binary | std::ios::in | std::ios::out);
    damage.seekp(static_cast<std::streamoff>(package.size() / 2));
    damage.write("damaged", 7);
  }
  const RunResult refused = testing::play_runner(kept, "uninstall", root().directory() / "refused.txt");
  EXPECT_EQ(refused.exit_code, 5u);
  EXPECT_TRUE(IsInstalled("DUNE9XMonitor"));
  EXPECT_EQ(Play("uninstall").exit_code, 0u) << Logs();
  EXPECT_FALSE(IsInstalled("DUNE9XMonitor"));
  EXPECT_EQ(RegisteredVersion(), "");
  EXPECT_FALSE(fs::exists(kept));
}

// Something else at the name of the room the product keeps for its
// uninstall (a hard link to another file, a symbolic link, a folder) before
// a repair and before an uninstall: no file it leads to is written, the run
// names what stands there and never says the disk is full; a link gives way
// to a new room (a repair) or goes (an uninstall), a folder stays and a
// repair fails on it, leaving the machine as it was.
TEST_F(PackageSequences, WhatStandsAtTheRoomsNameIsNamedAndNothingItLeadsToIsWritten) {
  enum class Stranger { HardLink, SymbolicLink, Folder };
  struct Case {
    const char* mode;
    Stranger stranger;
    const char* named;  // what the line calls it
    std::uint32_t exit_code;
  };
  const Case cases[] = {
      {"install", Stranger::HardLink, "a hard link to another file", 0},
      {"install", Stranger::SymbolicLink, "a symbolic link", 0},
      {"install", Stranger::Folder, "a folder", 1603},
      {"uninstall", Stranger::HardLink, "a hard link to another file", 0},
      {"uninstall", Stranger::SymbolicLink, "a symbolic link", 0},
      {"uninstall", Stranger::Folder, "a folder", 0},
  };
  const fs::path room = root().drive_c() / kUninstallRoom;
  const std::string room_name = "C:\\Windows\\Installer\\{7D3A51C2-9E40-4B8F-A6D1-2C5E8F0B9A13}.room";
  // Another file on the same disk, which a link at the room's name leads to.
  const fs::path other = root().directory() / "other-file";
  const std::string other_bytes = "someone else's bytes";
  auto read = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " with " + c.named);
    fs::remove_all(room);
    if (RegisteredVersion().empty()) {
      ASSERT_EQ(Play("install").exit_code, 0u) << Logs();
    }
    fs::remove_all(room);
    std::ofstream(other, std::ios::binary | std::ios::trunc) << other_bytes;
    switch (c.stranger) {
      case Stranger::HardLink: fs::create_hard_link(other, room); break;
      case Stranger::SymbolicLink: fs::create_symlink(other, room); break;
      case Stranger::Folder:
        fs::create_directory(room);
        std::ofstream(room / "inside") << other_bytes;
        break;
    }
    const MachineState before = State();
    const RunResult run = Play(c.mode);
    std::string said;
    for (const std::string& l : run.lines) said += l + "\n";
    EXPECT_EQ(run.exit_code, c.exit_code) << said << Logs();
    const std::string line = room_name + " is " + c.named + ", not the room kept for the product's uninstall: ";
    EXPECT_EQ(std::count_if(run.lines.begin(), run.lines.end(), [&](const std::string& l) { return l.starts_with(line); }),
              1)
        << said;
    for (const std::string& l : run.lines) EXPECT_EQ(l.find("disk is full"), std::string::npos) << l;
    EXPECT_EQ(read(other), other_bytes);
    if (c.stranger == Stranger::Folder) {
      EXPECT_EQ(read(room / "inside"), other_bytes);
    } else {
      EXPECT_EQ(fs::hard_link_count(other), 1u) << "the room's name no longer leads to it";
    }
    if (std::string_view(c.mode) == "uninstall") {
      EXPECT_EQ(RegisteredVersion(), "");
      EXPECT_EQ(fs::exists(fs::symlink_status(room)), c.stranger == Stranger::Folder);
    } else if (c.stranger == Stranger::Folder) {
      ASSERT_FALSE(run.lines.empty());
      EXPECT_EQ(run.lines.back(), "result 1603 (RegisterProduct failed: " + room_name +
                                      " is a folder, not the room kept for the product's uninstall; the "
                                      "installation was rolled back)");
      EXPECT_EQ(Differences(before, State()), "") << Logs();
    } else {
      // A room of its own, whole, in the link's place.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(room)));
      EXPECT_EQ(fs::hard_link_count(room), 1u);
      EXPECT_EQ(fs::file_size(room), std::uintmax_t{4} << 20);
      EXPECT_EQ(RegisteredVersion(), "2.0.5");
    }
  }
}

// Links at the staged names of every file a step may put in place (each
// file of the drive, of the package's file table, the kept package, its
// room and the device's HAL copy), hard ones and symbolic ones to files
// outside the machine: a fresh install, an upgrade that fails and is rolled
// back, and an uninstall each end as they would, and no outside file
// changes.
TEST_F(PackageSequences, LinksAtTheStagedNamesOfEveryFileChangeNoOtherFile) {
  const fs::path outside = root().directory() / "outside";
  fs::create_directories(outside);
  const std::map<std::string, std::string> outside_files = {{"hard", "another program's file"},
                                                            {"soft", "another user's file"}};
  for (const auto& [name, bytes] : outside_files) std::ofstream(outside / name, std::ios::binary) << bytes;
  constexpr const char* kPlanted = ".0123456789abcdef.dune9x-new";
  auto plant = [&] {
    const fs::path drive = root().drive_c();
    std::set<fs::path> places = {drive / kKeptPackage, drive / kUninstallRoom, Host(kHalCopy)};
    for (const auto& entry : fs::recursive_directory_iterator(drive)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && !entry.is_symlink() && !name.ends_with("-new") && !name.ends_with(".new") &&
          !name.ends_with(".partial")) {
        places.insert(entry.path());
      }
    }
    for (const platform::FileRow& row : platform::read_file_rows(database_)) places.insert(Host(row.path));
    for (const fs::path& place : places) {
      std::error_code ignored;
      // A driver package's folder is copied whole into the store: what lies
      // there becomes part of the package.
      const std::string folder = place.parent_path().generic_string();
      if (!fs::is_directory(place.parent_path(), ignored) || folder.ends_with("/Drivers") ||
          folder.find("/DriverStore/") != std::string::npos) {
        continue;
      }
      // Staged names of the one writer, and the fixed ones writers of old took.
      for (const char* staged : {kPlanted, ".dune9x-new", ".rollback-new"}) {
        fs::create_hard_link(outside / "hard", place.string() + staged, ignored);
      }
      for (const char* staged : {".fedcba9876543210.dune9x-new", ".new", ".partial"}) {
        fs::create_symlink(outside / "soft", place.string() + staged, ignored);
      }
    }
  };
  auto outside_unchanged = [&](const std::string& step) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(outside)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"hard", "soft"})) << step;
    for (const auto& [name, bytes] : outside_files) {
      std::ifstream in(outside / name, std::ios::binary);
      const std::string now(std::istreambuf_iterator<char>(in), {});
      EXPECT_TRUE(now == bytes) << step << ": the file outside, " << name << ", now holds " << now.size() << " bytes";
    }
  };
  struct Step {
    const char* what;
    const char* mode;
    std::uint32_t exit_code;
    std::function<void()> before;
  };
  const Step steps[] = {
      {"a fresh install", "install", 0u, [] {}},
      {"a failed upgrade", "install", 1603u, [&] { NewerPayload(); ReplaceDifx(DIFX_BAD_ENVIRONMENT); }},
      {"an uninstall", "uninstall", 0u, [&] { ReplaceDifx(DIFX_LIBRARY); }},
  };
  for (const Step& step : steps) {
    plant();
    step.before();
    const RunResult run = Play(step.mode);
    EXPECT_EQ(run.exit_code, step.exit_code) << step.what << "\n" << Logs();
    outside_unchanged(step.what);
  }
  EXPECT_EQ(RegisteredVersion(), "");
}

// A folder where a fresh install writes a file (the kept package's name,
// one of the product's files): the install fails with that cause, not
// "result 0", and leaves the machine as it was; the install after succeeds
// and keeps the package.
struct FolderAtName {
  const char* name;
  const char* at;    // Windows path
  const char* step;  // the failure's line up to the path
};

class FolderAtAName : public PackageSequences, public ::testing::WithParamInterface<FolderAtName> {};

TEST_P(FolderAtAName, FailsTheInstallWithThatCause) {
  const FolderAtName& c = GetParam();
  fs::create_directories(Host(c.at));
  std::ofstream(Host(c.at) / "inside") << "kept";
  const MachineState before = State();
  const RunResult failed = Play("install");
  EXPECT_EQ(failed.exit_code, 1603u);
  ASSERT_FALSE(failed.lines.empty());
  EXPECT_EQ(failed.lines.back(), std::string("result 1603 (") + c.step + c.at +
                                     ": a folder stands at its name; the installation was rolled back)");
  EXPECT_EQ(Differences(before, State()), "") << Logs();
  fs::remove_all(Host(c.at));
  EXPECT_EQ(Play("install").exit_code, 0u) << Logs();
  EXPECT_EQ(product_status("{7D3A51C2-9E40-4B8F-A6D1-2C5E8F0B9A13}"), "installed 2.0.5 kept");
}

INSTANTIATE_TEST_SUITE_P(
    FreshInstall, FolderAtAName,
    ::testing::Values(FolderAtName{"KeptPackage", "C:\\Windows\\Installer\\{7D3A51C2-9E40-4B8F-A6D1-2C5E8F0B9A13}.msi",
                                   "RegisterProduct failed: cannot keep the package as "},
                      FolderAtName{"ProductFile", "C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\Drivers\\DUNE9X.inf",
                                   "InstallFiles failed: cannot write "}),
    [](const ::testing::TestParamInfo<FolderAtName>& info) { return std::string(info.param.name); });

// A run killed at a step by the runner itself (as a power cut would), for
// install, upgrade, repair and uninstall: before its commit began the next
// run rolls it back, the machine and every user's data as they were; once
// its commit began the next run finishes it. Either way the run after that
// succeeds.
struct StepKill {
  const char* name;
  const char* mode;
  bool installed_before;
  bool newer;           // the killed run is an upgrade
  const char* kill_at;  // the runner's step
  bool committing;      // the kill came in the commit phase
};
void PrintTo(const StepKill& kill, std::ostream* out) { *out << kill.name; }

class KilledAtAStep : public PackageSequences, public ::testing::WithParamInterface<StepKill> {};

TEST_P(KilledAtAStep, TheNextRunRollsItBackOrFinishesItAndTheRunAfterSucceeds) {
  const StepKill& kill = GetParam();
  if (kill.installed_before) {
    ASSERT_EQ(Play("install").exit_code, 0u) << Logs();
    ASSERT_NO_FATAL_FAILURE(GuardFiles());
  }
  ASSERT_NO_FATAL_FAILURE(WriteUsersSettings());
  const MachineState before = State();
  const std::map<std::string, std::string> users = UsersData();
  if (kill.newer) NewerPayload();

  // An uninstall plays the package the installer kept, as a user's does.
  const bool uninstall = std::string_view(kill.mode) == "uninstall";
  const fs::path played = uninstall ? root().drive_c() / kKeptPackage : database_;
  const RunResult killed = testing::play_runner(played, kill.mode, root().directory() / "killed.txt", kill.kill_at);
  ASSERT_FALSE(killed.lines.empty());
  EXPECT_FALSE(killed.lines.back().starts_with("result")) << "not killed at " << kill.kill_at;

  // The next run, of another product with nothing to do, deals with it first.
  const fs::path other = root().directory() / "other.db";
  platform::create_installer_database(other);
  const RunResult next = testing::play_runner(other, "install", root().directory() / "next.txt");
  EXPECT_EQ(next.exit_code, 0u);
  ASSERT_FALSE(next.lines.empty());
  EXPECT_EQ(next.lines.front(), kill.committing ? "finishing an interrupted installation"
                                                : "rolling back an interrupted installation");
  EXPECT_FALSE(Exists("C:\\Config.Msi"));
  if (!kill.committing) {
    EXPECT_EQ(Differences(before, State()), "") << Logs();
  } else {
    EXPECT_FALSE(Exists(kTempFolder));
    EXPECT_EQ(IsInstalled("DUNE9XMonitor"), !uninstall);
    EXPECT_EQ(RegisteredVersion(), uninstall ? "" : kill.newer ? "2.0.6" : "2.0.5");
    if (!uninstall) {
      EXPECT_EQ(UsersData(), users);
    }
    EXPECT_FALSE(Exists("C:\\ProgramData\\Kestrelon Uninstall Rollback"));
  }
  EXPECT_EQ(Play(kill.mode).exit_code, 0u) << Logs();
  EXPECT_EQ(IsRunning("DUNE9XMonitor"), !uninstall);
}

INSTANTIATE_TEST_SUITE_P(
    AtEachStep, KilledAtAStep,
    ::testing::Values(
        StepKill{"FreshInstallAfterTheDriver", "install", false, false, "after deferred InstallDriver", false},
        StepKill{"FreshInstallAfterItsRegistration", "install", false, false, "after deferred RegisterProduct", false},
        StepKill{"FreshInstallInItsCommit", "install", false, false, "before commit CleanupInstallation", true},
        StepKill{"UpgradeAfterTheFiles", "install", true, true, "after deferred InstallFiles", false},
        StepKill{"UpgradeAfterTheDriver", "install", true, true, "after deferred InstallDriver", false},
        StepKill{"UpgradeAfterThePicture", "install", true, true, "after deferred LaunchInstallationPicture", false},
        StepKill{"UpgradeAfterSignallingTheChange", "install", true, true, "after deferred SignalHWChange", false},
        StepKill{"UpgradeAfterRestoringProfiles", "install", true, true, "after deferred RestoreProfiles", false},
        StepKill{"UpgradeAfterItsRegistration", "install", true, true, "after deferred RegisterProduct", false},
        StepKill{"UpgradeInItsCommit", "install", true, true, "before commit CleanupInstallation", true},
        StepKill{"RepairAfterTheDriver", "install", true, false, "after deferred InstallDriver", false},
        StepKill{"UninstallAfterKeepingTheUsersData", "uninstall", true, false, "after deferred KeepRemovedData", false},
        StepKill{"UninstallAfterTheDriver", "uninstall", true, false, "after deferred UninstallDriver", false},
        StepKill{"UninstallAfterTheFiles", "uninstall", true, false, "after deferred RemoveFiles", false},
        StepKill{"UninstallAfterItsRegistration", "uninstall", true, false, "after deferred UnregisterProduct", false},
        StepKill{"UninstallInItsCommit", "uninstall", true, false, "after commit DropRemovedData", true}),
    [](const ::testing::TestParamInfo<StepKill>& info) { return std::string(info.param.name); });

// An installation whose model INF was deleted still uninstalls wholly; an
// uninstall with nothing installed, or a second one, succeeds.
TEST_F(PackageSequences, UninstallWithTheModelInfGoneAndUninstallOfNothingSucceed) {
  const std::set<std::string> tree_before = Tree();
  const std::set<std::string> keys_before = Keys();
  EXPECT_EQ(Play("uninstall").exit_code, 0u) << Logs();
  ASSERT_EQ(Play("install").exit_code, 0u) << Logs();
  ASSERT_TRUE(fs::remove(Host(kModelInf)));
  EXPECT_EQ(Play("uninstall").exit_code, 0u) << Logs();
  EXPECT_EQ(Tree(), tree_before);
  EXPECT_EQ(KeysAdded(keys_before), kReleasedCounts);
  EXPECT_FALSE(IsInstalled("DUNE9XMonitor"));
  EXPECT_FALSE(platform::difx::stored_inf_path(kModelInf).has_value());
  EXPECT_EQ(Play("uninstall").exit_code, 0u) << Logs();
  EXPECT_EQ(Tree(), tree_before);
}

// A damaged model INF never blocks the uninstall: the model and its devices
// come from the package's own records, and a model code that is no plain
// name steers no path.
TEST_F(PackageSequences, UninstallWithADamagedModelInfLeavesTheMachineClean) {
  struct Damage {
    const char* name;
    std::function<std::string(const std::string&)> inf;  // the installed INF's text -> the damaged one
  };
  const auto hal_model = [](const char* value) {
    return [value](const std::string& text) {
      std::string damaged = text;
      const std::string line = "HAL_MODEL=\"DUNE9X\"";
      const std::size_t at = damaged.find(line);
      if (at != std::string::npos) damaged.replace(at, line.size(), std::string("HAL_MODEL=\"") + value + "\"");
      return damaged;
    };
  };
  const Damage damages[] = {
      {"garbage", [](const std::string&) { return std::string("\xFF\xFE\x01[[[\r\n\0=\"\r\n", 12); }},
      {"empty", [](const std::string&) { return std::string(); }},
      {"no Strings", [](const std::string& text) { return text.substr(0, text.find("[Strings]")); }},
      {"climbing HAL_MODEL", hal_model("..\\..\\x")},
      {"HAL_MODEL with separators", hal_model("DUNE7/../../Windows")},
      {"empty HAL_MODEL", hal_model("")},
  };
  const std::set<std::string> tree_before = Tree();
  const std::set<std::string> keys_before = Keys();
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    // The scanner is attached again where the last uninstall removed its node.
    if (BoundDevices().empty() && ImagingNodes().empty()) {
      std::string node;
      ASSERT_EQ(platform::create_root_device(root(), "IMAGE", kImageClass, {"DUNE9X_DRIVER_PNP_ID"}, node), 0u);
    }
    ASSERT_EQ(Play("install").exit_code, 0u) << Logs();
    ASSERT_EQ(BoundDevices().size(), 1u);
    std::string text;
    {
      std::ifstream in(Host(kModelInf), std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_NE(text.find("HAL_MODEL=\"DUNE9X\""), std::string::npos);
    std::ofstream(Host(kModelInf), std::ios::binary | std::ios::trunc) << damage.inf(text);
    EXPECT_EQ(Play("uninstall").exit_code, 0u) << Logs();
    EXPECT_EQ(Tree(), tree_before);
    EXPECT_EQ(KeysAdded(keys_before), kReleasedCounts);
    EXPECT_FALSE(IsInstalled("DUNE9XMonitor"));
    EXPECT_FALSE(IsInstalled("DUNE9XHK_0000_0"));
    EXPECT_FALSE(platform::difx::stored_inf_path(kModelInf).has_value());
    EXPECT_TRUE(BoundDevices().empty());  // the scanner's driver went with the package
  }
}

// The installation picture on a display that goes away while its first page
// shows: the picture ends, the installation completes.
TEST_F(PackageSequences, AnInstallWhosePictureLosesItsDisplayCompletes) {
  picture::testing::OwnXServer server;
  ASSERT_FALSE(server.display().empty());
  const picture::testing::ScopedDisplayEnvironment xcb(server.display(), "xcb");
  const pid_t watcher =
      picture::testing::KillWhenLogSays(server.pid(), Host("C:\\Log\\CustomActions.log"), "Installation page shown:");
  const RunResult install = Play("install");
  int status = 0;
  ASSERT_EQ(::waitpid(watcher, &status, 0), watcher);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no page was shown\n" << Logs();
  EXPECT_EQ(install.exit_code, 0u) << Logs();
  EXPECT_EQ(install.lines, (std::vector<std::string>{
                               "immediate Initialize 0", "immediate MSIStopRequest 0", "immediate ProfileVault 0", "immediate PrepareInstallation 0",
                               "deferred InstallFiles 0", "deferred InstallDriver 0",
                               "deferred LaunchInstallationPicture 0", "deferred RestoreProfiles 0",
                               "deferred SignalHWChange 0", "deferred RegisterProduct 0",
                               "commit CleanupInstallation 0", "immediate CheckReboot 0", "result 0"}));
  EXPECT_NE(Logs().find("Installation picture ended: the display went away"), std::string::npos) << Logs();
  EXPECT_TRUE(IsRunning("DUNE9XMonitor"));
  EXPECT_TRUE(platform::difx::stored_inf_path(kModelInf).has_value());
}

TEST_F(PackageSequences, ARestartTheToolAsksForReachesTheInstallerAtTheEnd) {
  ReplaceDifx(DIFX_RESTART);  // asks for a restart after each install and uninstall
  for (const char* mode : {"install", "uninstall"}) {
    const RunResult run = Play(mode);
    EXPECT_EQ(run.exit_code, 3010u) << mode << Logs();
    ASSERT_GE(run.lines.size(), 3u) << mode;
    EXPECT_EQ(run.lines[run.lines.size() - 3], "immediate CheckReboot 0") << mode;
    EXPECT_EQ(run.lines[run.lines.size() - 2], "mode RebootAtEnd") << mode;
    EXPECT_EQ(run.lines.back(), "result 3010") << mode;
    EXPECT_FALSE(Exists("C:\\ProgramData\\MRVDRVReboot.txt")) << mode;  // taken by CheckReboot
  }
  EXPECT_FALSE(IsInstalled("DUNE9XMonitor"));
  EXPECT_FALSE(Exists(kModelInf));
}

}  // namespace
}  // namespace sequence_runner
