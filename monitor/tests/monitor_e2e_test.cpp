// The monitor as the service manager runs it, with the emulated scanner: the
// first sweep keeps the service start-pending while it installs the
// scanner's imaging node; a detach disables the node, an attach enables it
// again; a stop ends the process. A scanner first attached while the
// service runs gets its node from the sweep its arrival starts. A hung or
// killed monitor never hangs the service manager's caller.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "emulator/host/host_client.h"
#include "monitor/empty_class_server.h"
#include "monitor/machine_seams.h"
#include "monitor/monitor_module.h"
#include "platform/com/class_registry.h"
#include "platform/com/remote/server_paths.h"
#include "platform/com/type_library.h"
#include "platform/devices/device_list.h"
#include "platform/devices/device_setup.h"
#include "platform/devices/device_tree.h"
#include "platform/files/path_mapping.h"
#include "platform/machine/machine_db.h"
#include "platform/newdev/driver_update.h"
#include "platform/process/liveness.h"
#include "platform/process/machine_settings.h"
#include "platform/process/process.h"
#include "platform/process/session.h"
#include "platform/registry/registry_key.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/sync/kernel_objects.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"

namespace monitor {
namespace {

using namespace platform;

constexpr const char* kService = "DUNE9XMonitor";
constexpr const char* kProgram = "C:\\Program Files\\Kestrelon\\DUNE9X\\DUNE9XMonitor.exe";
constexpr const char* kNotifications =
    "C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\DUNE9XNotificationsWrapper.exe";
constexpr const char* kInf = "C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\Drivers\\DUNE9X.inf";
// The emulated bus's first scanner, as the monitor names its imaging node.
constexpr const char* kSymbolicName =
    "\\\\?\\usb#vid_e7a2&pid_04DD#D9XEMU00001#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
constexpr std::uint32_t kLongWaitMs = 60000;
constexpr const char* kStiService = "stisvc";
constexpr const char* kStiProgram = "C:\\Windows\\System32\\stisvc.exe";
constexpr const char* kHalService = "DUNE9XHK_0000_0";
constexpr const char* kHalProgram = "C:\\Program Files\\Kestrelon\\DUNE9X\\DUNE9XHK_0000_0.exe";
constexpr const char* kControlTimeoutVariable = "DUNE9X_SERVICE_CONTROL_TIMEOUT_MS";

constexpr const char* kInfText =
    "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Image\r\n"
    "ClassGUID={6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\r\n"
    "[Manufacturer]\r\n%Mfg%=Kestrelon,NTamd64\r\n"
    "[Kestrelon.NTamd64]\r\n%USBDeviceDesc%=DUNE9X.Install,DUNE9X_DRIVER_PNP_ID\r\n"
    "[Strings]\r\nMfg=\"Kestrelon\"\r\nHAL_MODEL=\"DUNE9X\"\r\nUSBDeviceDesc=\"Kestrelon Duneskipper 9X\"\r\n";

class MonitorService : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    platform::testing::install_file(root(), DUNE9X_MONITOR_PROGRAM, kProgram);
    platform::testing::install_file(root(), NEWDEV_LIBRARY, "C:\\Windows\\System32\\newdev.dll");
    ASSERT_EQ(create_windows_directories("C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\Drivers", root()), kErrorSuccess);
    // The monitor writes its trace log only where the folder exists.
    ASSERT_EQ(create_windows_directories("C:\\Log", root()), kErrorSuccess);
    std::ofstream(map_windows_path(kInf, root()).value(), std::ios::binary) << kInfText;
    ::setenv("DUNE9X_MONITOR_INSTALL_HOLD_MS", "0", 1);
    // The notifications server of the user at the console, recording what it shows.
    record_ = root().directory() / "notifications.log";
    ::setenv("DUNE9X_NOTIFICATIONS_RECORD", record_.c_str(), 1);
    ::setenv("DUNE9X_NOTIFICATIONS_TICK_MS", "40", 1);
    ::setenv("DUNE9X_NOTIFICATIONS_IDLE_MS", "300", 1);
    ::setenv("DUNE9X_NOTIFICATIONS_PAUSE_MS", "20", 1);
    platform::testing::install_file(root(), NOTIFICATIONS_PROGRAM, kNotifications);
    ASSERT_EQ(RunProgram(kNotifications, "/RegServer"), 0u);
    {
      MachineDb db(root());
      set_active_console_session(db, 3);
    }
    bus_ = std::make_unique<emulator::HostClient>(root().run_dir(), emulator::default_host_program());
    Bus("list");
    ASSERT_EQ(RunProgram(kProgram, "-Service"), 0u);
  }
  void TearDown() override {
    ::unsetenv(kPauseAtVariable);
    ::unsetenv("DUNE9X_MONITOR_IDLE_MS");
    ::unsetenv(kControlTimeoutVariable);
    for (const char* service : {kService, kStiService, kHalService}) {
      ServiceStatus status;
      if (query_service_status(service, status) == kErrorSuccess && status.process_id != 0) {
        ::kill(static_cast<pid_t>(status.process_id), SIGCONT);
        ::kill(static_cast<pid_t>(status.process_id), SIGKILL);
      }
    }
  }
  // "stisvc" and the scanner's HAL service (named by HAL_PATH in the node's
  // driver key), both running.
  void InstallImagingServices(const std::string& node) {
    for (const char* program : {kStiProgram, kHalProgram}) {
      platform::testing::install_file(root(), SYSTEM_SHIM_PROGRAM, program);
      ASSERT_EQ(RunProgram(program, "-Service"), 0u);
    }
    RegistryKey driver;
    ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine)
                  .open(std::string(kClassKeyRoot) + DriverKeyOf(node), kKeyAllAccess, driver),
              kErrorSuccess);
    ASSERT_EQ(driver.set_string("HAL_PATH", kHalProgram), kErrorSuccess);
    for (const char* service : {kStiService, kHalService}) {
      ASSERT_EQ(start_service(service), kErrorSuccess);
      ServiceStatus status;
      ASSERT_EQ(wait_for_service_state(service, kServiceRunning, kLongWaitMs, status), kErrorSuccess);
    }
  }
  std::uint32_t ServiceState(const char* service) {
    ServiceStatus status;
    return query_service_status(service, status) == kErrorSuccess ? status.current_state : 0;
  }
  std::string DriverKeyOf(const std::string& instance_id) {
    std::vector<DeviceNode> nodes;
    EXPECT_EQ(list_device_nodes(root(), "", kDigcfAllClasses, nodes), kErrorSuccess);
    for (const DeviceNode& node : nodes) {
      if (node.instance_id == instance_id) return node.driver_key;
    }
    ADD_FAILURE() << "no node " << instance_id;
    return {};
  }
  // Every node that carries the imaging hardware id, whole or not.
  std::size_t NodesWithTheImagingId() {
    std::vector<DeviceNode> nodes;
    EXPECT_EQ(find_devices_by_hardware_id(root(), kImagingHardwareId, nodes), kErrorSuccess);
    return nodes.size();
  }
  // Starts the monitor and ends it with SIGKILL where it paused.
  void StartAndKillAt(const Event& paused) {
    ASSERT_EQ(start_service(kService), kErrorSuccess);
    ASSERT_EQ(wait_for_single_object(paused, kLongWaitMs), kWaitObject0);
    ServiceStatus status;
    ASSERT_EQ(query_service_status(kService, status), kErrorSuccess);
    ASSERT_NE(status.process_id, 0u);
    ::kill(static_cast<pid_t>(status.process_id), SIGKILL);
    ASSERT_EQ(wait_for_service_state(kService, kServiceStopped, kLongWaitMs, status), kErrorSuccess);
  }
  // The monitor's trace lines holding `text`.
  std::size_t TraceLines(const std::string& text) {
    std::ifstream file(map_windows_path("C:\\Log\\DUNE9XMonitor.log", root()).value());
    std::size_t count = 0;
    for (std::string line; std::getline(file, line);) count += line.find(text) != std::string::npos;
    return count;
  }
  // A detach whose sweep is over (the stop waits for it) ran no re-check.
  void DetachSettlesWithoutReCheck() {
    const std::size_t rechecks = TraceLines("StopServices ReCheck");
    Bus("detach 1");
    ASSERT_TRUE(WaitForNode(false));
    ServiceStatus status;
    ASSERT_EQ(stop_service_and_wait(kService, kLongWaitMs, status), kErrorSuccess);
    EXPECT_EQ(TraceLines("StopServices ReCheck"), rechecks);
    EXPECT_EQ(NodesWithTheImagingId(), 1u);
  }
  std::uint32_t RunProgram(const char* program, const std::string& command) {
    SpawnOptions options;
    options.program = map_windows_path(program, root()).value();
    options.arguments = {program, command};
    SpawnResult spawned = Process::spawn(options);
    EXPECT_TRUE(spawned.process) << spawned.detail;
    if (!spawned.process) return 0xFFFFFFFF;
    EXPECT_EQ(spawned.process->wait(kLongWaitMs), WaitResult::Signaled);
    return spawned.process->exit_code();
  }
  std::string Bus(const std::string& command) {
    std::string reply;
    EXPECT_TRUE(bus_->control(command, reply).ok) << command << ": " << reply;
    return reply;
  }
  void SetHook(std::string_view mode) {
    MachineDb db(root());
    write_machine_setting(db, kDriverPackageHookSetting, mode);
  }
  // The monitor's imaging nodes of the scanner: {instance id, started}.
  std::vector<std::pair<std::string, bool>> ImagingNodes() {
    std::vector<std::pair<std::string, bool>> found;
    std::vector<DeviceNode> nodes;
    if (list_device_nodes(root(), kImagingClassGuid, kDigcfDeviceInterface, nodes) != kErrorSuccess) return found;
    for (const DeviceNode& node : nodes) {
      RegistryKey key;
      std::string name;
      if (node.driver_key.empty() ||
          RegistryKey::predefined(RootKey::LocalMachine)
                  .open(std::string(kClassKeyRoot) + node.driver_key, kKeyRead, key) != kErrorSuccess ||
          key.get_string("SymbolicName", name) != kErrorSuccess || name != kSymbolicName) {
        continue;
      }
      EXPECT_EQ(node.hardware_ids, std::vector<std::string>{kImagingHardwareId});
      found.emplace_back(node.instance_id, node.started);
    }
    return found;
  }
  // Waits, to a deadline, until the scanner has one imaging node in that state.
  bool WaitForNode(bool started) {
    const Event never = Event::create(EventReset::kManual, false).object;
    for (int turn = 0; turn < 600; ++turn) {
      const auto nodes = ImagingNodes();
      if (nodes.size() == 1 && nodes[0].second == started) return true;
      wait_for_single_object(never, 100);
    }
    ADD_FAILURE() << "the node never became " << (started ? "started" : "disabled");
    return false;
  }

  // The shim's record lines of the HAL service's program that are `line`.
  std::size_t HalRecords(const std::string& line) {
    std::ifstream file(root().directory() / "records" / "dune9xhk_0000_0.exe.log");
    std::size_t count = 0;
    for (std::string text; std::getline(file, text);) count += text == line;
    return count;
  }
  // Waits, to a deadline, until the HAL's program has recorded `count` lines `line`.
  bool WaitForHalRecords(const std::string& line, std::size_t count) {
    const Event never = Event::create(EventReset::kManual, false).object;
    for (int turn = 0; turn < 600; ++turn) {
      if (HalRecords(line) >= count) return true;
      wait_for_single_object(never, 100);
    }
    return false;
  }

  // Waits, to a deadline, until the notifications record holds a line
  // beginning with each prefix, in order.
  bool NotifiedInOrder(const std::vector<std::string>& prefixes) {
    const Event never = Event::create(EventReset::kManual, false).object;
    for (int turn = 0; turn < 600; ++turn) {
      std::ifstream file(record_);
      std::size_t next = 0;
      for (std::string line; next < prefixes.size() && std::getline(file, line);) {
        if (line.rfind(prefixes[next], 0) == 0) ++next;
      }
      if (next == prefixes.size()) return true;
      wait_for_single_object(never, 100);
    }
    return false;
  }

  std::unique_ptr<emulator::HostClient> bus_;
  std::filesystem::path record_;
};

TEST_F(MonitorService, FollowsTheScannerFromItsFirstSweepToItsStop) {
  SetHook("pause");
  const Event started = Event::create(EventReset::kManual, false, kDriverUpdateStartedEvent).object;
  const Event go_on = Event::create(EventReset::kManual, false, kDriverUpdateGoOnEvent).object;
  ASSERT_EQ(start_service(kService), kErrorSuccess);

  // The first sweep installs the attached scanner's node while the service
  // is still start-pending.
  ASSERT_EQ(wait_for_single_object(started, kLongWaitMs), kWaitObject0);
  ServiceStatus status;
  ASSERT_EQ(query_service_status(kService, status), kErrorSuccess);
  EXPECT_EQ(status.current_state, kServiceStartPending);
  go_on.set();
  ASSERT_EQ(wait_for_service_state(kService, kServiceRunning, kLongWaitMs, status), kErrorSuccess);
  ASSERT_TRUE(WaitForNode(true));
  const std::string node = ImagingNodes()[0].first;
  // The user at the console was told: installing, then ready.
  EXPECT_TRUE(NotifiedInOrder({"server pid=", "tray add icon=204", "tray modify icon=202"}));
  EXPECT_EQ(read_string_or(RootKey::LocalMachine, kModelKey, "DeviceID", "", kKeyWow64_64Key),
            "USB\\VID_E7A2&PID_04DD\\D9XEMU00001");

  Bus("detach 1");
  ASSERT_TRUE(WaitForNode(false));
  Bus("attach 1");
  ASSERT_TRUE(WaitForNode(true));
  EXPECT_EQ(ImagingNodes()[0].first, node) << "the same node, not a new one";

  const std::uint32_t pid = status.process_id;
  ASSERT_EQ(stop_service_and_wait(kService, kLongWaitMs, status), kErrorSuccess);
  EXPECT_EQ(status.current_state, kServiceStopped);
  const Event never = Event::create(EventReset::kManual, false).object;
  for (int turn = 0; turn < 300 && is_process_alive(pid); ++turn) wait_for_single_object(never, 100);
  EXPECT_FALSE(is_process_alive(pid));
}

TEST_F(MonitorService, InstallsAScannerAttachedWhileTheServiceRuns) {
  Bus("detach 1");
  SetHook("pause");
  const Event started = Event::create(EventReset::kManual, false, kDriverUpdateStartedEvent).object;
  const Event go_on = Event::create(EventReset::kManual, false, kDriverUpdateGoOnEvent).object;
  ASSERT_EQ(start_service(kService), kErrorSuccess);
  ServiceStatus status;
  ASSERT_EQ(wait_for_service_state(kService, kServiceRunning, kLongWaitMs, status), kErrorSuccess);
  // The first sweep, over by now, found no scanner: no node, nobody told.
  EXPECT_EQ(wait_for_single_object(started, 0), kWaitTimedOut);
  EXPECT_TRUE(ImagingNodes().empty());
  EXPECT_FALSE(std::filesystem::exists(record_));

  // The arrival alone starts the sweep that installs the node; the service
  // stays running meanwhile.
  Bus("attach 1");
  ASSERT_EQ(wait_for_single_object(started, kLongWaitMs), kWaitObject0);
  ASSERT_EQ(query_service_status(kService, status), kErrorSuccess);
  EXPECT_EQ(status.current_state, kServiceRunning);
  go_on.set();
  ASSERT_TRUE(WaitForNode(true));
  EXPECT_TRUE(NotifiedInOrder({"server pid=", "tray add icon=204", "tray modify icon=202"}));
  EXPECT_EQ(read_string_or(RootKey::LocalMachine, kModelKey, "DeviceID", "", kKeyWow64_64Key),
            "USB\\VID_E7A2&PID_04DD\\D9XEMU00001");
  ASSERT_EQ(stop_service_and_wait(kService, kLongWaitMs, status), kErrorSuccess);
}

TEST_F(MonitorService, AFailingDriverUpdateLeavesNoNodeAndAStoppedMonitorTimesOut) {
  SetHook("fail");
  ASSERT_EQ(start_service(kService), kErrorSuccess);
  ServiceStatus status;
  ASSERT_EQ(wait_for_service_state(kService, kServiceRunning, kLongWaitMs, status), kErrorSuccess);
  EXPECT_TRUE(ImagingNodes().empty());
  std::vector<DeviceNode> roots;
  ASSERT_EQ(list_device_nodes(root(), "", kDigcfAllClasses, roots), kErrorSuccess);
  for (const DeviceNode& node : roots) EXPECT_NE(node.instance_id.rfind("ROOT\\IMAGE\\", 0), 0u) << node.instance_id;

  // A stopped monitor answers no control: the caller gets a time-out.
  ::kill(static_cast<pid_t>(status.process_id), SIGSTOP);
  ::setenv("DUNE9X_SERVICE_CONTROL_TIMEOUT_MS", "2000", 1);
  EXPECT_EQ(stop_service_and_wait(kService, 4000, status), kErrorServiceRequestTimeout);
  ::unsetenv("DUNE9X_SERVICE_CONTROL_TIMEOUT_MS");
  ::kill(static_cast<pid_t>(status.process_id), SIGKILL);
  ASSERT_EQ(wait_for_service_state(kService, kServiceStopped, kLongWaitMs, status), kErrorSuccess);
  // Started again, it finds the scanner still without a node and tries once more.
  SetHook("");
  ASSERT_EQ(start_service(kService), kErrorSuccess);
  ASSERT_TRUE(WaitForNode(true));
}

// A monitor ended at each step of a node's installation, then started
// again: one node for the scanner, enabled while attached and disabled when
// detached, and the unplug settles without a re-check.
class MonitorKilledMidInstallation : public MonitorService, public ::testing::WithParamInterface<const char*> {};

TEST_P(MonitorKilledMidInstallation, EndsWithOneNodeAfterARestart) {
  const std::string step = GetParam();
  const Event paused = Event::create(EventReset::kManual, false, kMonitorPausedEvent).object;
  const Event update_started = Event::create(EventReset::kManual, false, kDriverUpdateStartedEvent).object;
  if (step == "driver-update") {
    SetHook("pause");
    ASSERT_NO_FATAL_FAILURE(StartAndKillAt(update_started));
    SetHook("");
  } else {
    ::setenv(kPauseAtVariable, step.c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(StartAndKillAt(paused));
    ::unsetenv(kPauseAtVariable);
  }

  ASSERT_EQ(start_service(kService), kErrorSuccess);
  ServiceStatus status;
  ASSERT_EQ(wait_for_service_state(kService, kServiceRunning, kLongWaitMs, status), kErrorSuccess);
  ASSERT_TRUE(WaitForNode(true));
  EXPECT_EQ(NodesWithTheImagingId(), 1u);
  DetachSettlesWithoutReCheck();
}

INSTANTIATE_TEST_SUITE_P(EachStep, MonitorKilledMidInstallation,
                         ::testing::Values("node-created", "ids-saved", "driver-update", "driver-installed"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* c = info.param; *c != '\0'; ++c) name += *c == '-' ? '_' : *c;
                           return name;
                         });

TEST_F(MonitorService, ASymbolicNameOfTheWrongTypeMakesNoSecondNode) {
  ASSERT_EQ(start_service(kService), kErrorSuccess);
  ServiceStatus first;
  ASSERT_EQ(wait_for_service_state(kService, kServiceRunning, kLongWaitMs, first), kErrorSuccess);
  ASSERT_TRUE(WaitForNode(true));
  ASSERT_EQ(stop_service_and_wait(kService, kLongWaitMs, first), kErrorSuccess);
  // The name as bytes, not as a string: no lookup reads it.
  const std::string key = std::string(kClassKeyRoot) + DriverKeyOf(ImagingNodes()[0].first);
  RegistryKey driver;
  ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine).open(key, kKeyAllAccess, driver), kErrorSuccess);
  const std::string name = kSymbolicName;
  ASSERT_EQ(driver.set_value("SymbolicName", kRegBinary,
                             std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size())),
            kErrorSuccess);

  ASSERT_EQ(start_service(kService), kErrorSuccess);
  ServiceStatus status;
  ASSERT_EQ(wait_for_service_state(kService, kServiceRunning, kLongWaitMs, status), kErrorSuccess);
  ASSERT_TRUE(WaitForNode(true));
  EXPECT_EQ(NodesWithTheImagingId(), 1u);
  DetachSettlesWithoutReCheck();
}

// A monitor ended while a re-check holds the imaging services stopped: its
// next start brings them back.
TEST_F(MonitorService, ServicesAKilledReCheckStoppedRunAgainAfterARestart) {
  ASSERT_EQ(start_service(kService), kErrorSuccess);
  ServiceStatus status;
  ASSERT_EQ(wait_for_service_state(kService, kServiceRunning, kLongWaitMs, status), kErrorSuccess);
  ASSERT_TRUE(WaitForNode(true));
  const std::string node = ImagingNodes()[0].first;
  ASSERT_EQ(stop_service_and_wait(kService, kLongWaitMs, status), kErrorSuccess);
  ASSERT_NO_FATAL_FAILURE(InstallImagingServices(node));

  const Event paused = Event::create(EventReset::kManual, false, kMonitorPausedEvent).object;
  ::setenv(kPauseAtVariable, "services-stopped", 1);
  ASSERT_EQ(start_service(kService), kErrorSuccess);
  ASSERT_EQ(wait_for_service_state(kService, kServiceRunning, kLongWaitMs, status), kErrorSuccess);
  // After the first sweep, the node refuses the next state change once: the
  // detach's sweep re-checks, and the monitor is ended with the services stopped.
  ASSERT_EQ(refuse_state_changes(root(), node, StateChangeRefusal::RestartNeeded, 1), kErrorSuccess);
  Bus("detach 1");
  ASSERT_EQ(wait_for_single_object(paused, kLongWaitMs), kWaitObject0);
  EXPECT_EQ(ServiceState(kStiService), kServiceStopped);
  EXPECT_EQ(ServiceState(kHalService), kServiceStopped);
  ::kill(static_cast<pid_t>(status.process_id), SIGKILL);
  ASSERT_EQ(wait_for_service_state(kService, kServiceStopped, kLongWaitMs, status), kErrorSuccess);
  ::unsetenv(kPauseAtVariable);

  ASSERT_EQ(start_service(kService), kErrorSuccess);
  ASSERT_EQ(wait_for_service_state(kService, kServiceRunning, kLongWaitMs, status), kErrorSuccess);
  for (const char* service : {kStiService, kHalService}) {
    ServiceStatus running;
    EXPECT_EQ(wait_for_service_state(service, kServiceRunning, kLongWaitMs, running), kErrorSuccess) << service;
  }
  ASSERT_TRUE(WaitForNode(false));
  Bus("attach 1");
  ASSERT_TRUE(WaitForNode(true));
  DetachSettlesWithoutReCheck();
  EXPECT_EQ(ServiceState(kStiService), kServiceRunning);
  EXPECT_EQ(ServiceState(kHalService), kServiceRunning);
}

// DUNE9XMonitorObj, asked for by IUnknown and by its own interface: the
// running service serves it (as the package installs the monitor), and so
// does the program started alone when the AppID names no service, until it
// idles out. "-RegServer" registers the program's type library and
// "-UnregServer" takes class and library away.
TEST_F(MonitorService, ItsEmptyClassCanBeCreatedFromTheServiceAndFromTheProgramAlone) {
  RegisterMonitorObjMarshaler();
  for (const IID& iid : {IUnknown::kIid, IID_IDUNE9XMonitorObj}) {
    SCOPED_TRACE(to_string(iid));
    ComPtr<IUnknown> object;
    const HRESULT hr = CoCreateInstance(CLSID_DUNE9XMonitorObj, nullptr, CLSCTX_LOCAL_SERVER, iid, object.put_void());
    EXPECT_EQ(hr, S_OK) << describe_hresult(hr);
    EXPECT_TRUE(object);
  }
  EXPECT_EQ(ServiceState(kService), kServiceRunning) << "the activation started the service";
  ServiceStatus status;
  ASSERT_EQ(stop_service_and_wait(kService, kLongWaitMs, status), kErrorSuccess);

  EXPECT_EQ(registered_type_library_file(LIBID_DUNE9XMonitorLib, 1, 0, 0, TypeLibrarySystem::kWin64), std::nullopt)
      << "the service's registration leaves the type library out";

  ::setenv("DUNE9X_MONITOR_IDLE_MS", "100", 1);
  ASSERT_EQ(RunProgram(kProgram, "-RegServer"), 0u);
  EXPECT_EQ(registered_type_library_file(LIBID_DUNE9XMonitorLib, 1, 0, 0, TypeLibrarySystem::kWin64),
            std::optional<std::string>(kProgram));
  {
    ComPtr<IDUNE9XMonitorObj> object;
    const HRESULT hr =
        CoCreateInstance(CLSID_DUNE9XMonitorObj, nullptr, CLSCTX_LOCAL_SERVER, IID_IDUNE9XMonitorObj, object.put_void());
    ASSERT_EQ(hr, S_OK) << describe_hresult(hr);
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(object->QueryInterface(IUnknown::kIid, unknown.put_void()), S_OK);
    EXPECT_EQ(ServiceState(kService), 0u) << "no service any more: the program served it alone";
  }
  // The program gives its class up once it idled out.
  const remote::ServerPaths paths = remote::server_paths(root(), CLSID_DUNE9XMonitorObj);
  EXPECT_TRUE(remote::take_file_lock(paths.serving_lock, remote::Clock::now() + std::chrono::milliseconds(kLongWaitMs)).valid());
  EXPECT_FALSE(std::filesystem::exists(paths.socket));

  ASSERT_EQ(RunProgram(kProgram, "-UnregServer"), 0u);
  EXPECT_EQ(registered_type_library_file(LIBID_DUNE9XMonitorLib, 1, 0, 0, TypeLibrarySystem::kWin64), std::nullopt);
  ComPtr<IUnknown> gone;
  EXPECT_EQ(CoCreateInstance(CLSID_DUNE9XMonitorObj, nullptr, CLSCTX_LOCAL_SERVER, IUnknown::kIid, gone.put_void()),
            REGDB_E_CLASSNOTREG);
}

// The model's HAL service whose process dies (a crash, a kill) is started
// again by the running monitor, as a restart on failure would.
TEST_F(MonitorService, AKilledHalServiceIsStartedAgain) {
  ASSERT_EQ(start_service(kService), kErrorSuccess);
  ServiceStatus status;
  ASSERT_EQ(wait_for_service_state(kService, kServiceRunning, kLongWaitMs, status), kErrorSuccess);
  ASSERT_TRUE(WaitForNode(true));
  ASSERT_NO_FATAL_FAILURE(InstallImagingServices(ImagingNodes()[0].first));
  ServiceStatus hal;
  ASSERT_EQ(query_service_status(kHalService, hal), kErrorSuccess);
  const std::uint32_t killed = hal.process_id;
  ASSERT_EQ(::kill(static_cast<pid_t>(killed), SIGKILL), 0);
  ASSERT_EQ(wait_for_service_state(kHalService, kServiceStopped, kLongWaitMs, hal), kErrorSuccess);
  // Running again in a new process (a starting process holds the service
  // before its first report replaces the killed one's record).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongWaitMs);
  for (;;) {
    ASSERT_EQ(wait_for_service_state(kHalService, kServiceRunning, kLongWaitMs, hal), kErrorSuccess);
    if (hal.process_id != killed) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "not started again";
    ServiceStatus pause;  // the next look after the record changes, or 50 ms
    wait_for_service_state(kHalService, kServicePaused, 50, pause);
  }
}

// A HAL service whose process ends half a second after each start is
// noticed and started again after pauses that grow, said once in the log.
// The start time-out is an hour here: restarts that waited for it would not
// come within the test.
TEST_F(MonitorService, AHalServiceEndingAfterEachStartIsStartedAgainAfterGrowingPauses) {
  ::setenv(kControlTimeoutVariable, "3600000", 1);
  ASSERT_EQ(start_service(kService), kErrorSuccess);
  ServiceStatus status;
  ASSERT_EQ(wait_for_service_state(kService, kServiceRunning, kLongWaitMs, status), kErrorSuccess);
  ASSERT_TRUE(WaitForNode(true));
  ASSERT_NO_FATAL_FAILURE(InstallImagingServices(ImagingNodes()[0].first));
  ASSERT_EQ(HalRecords("service-start"), 1u);
  std::ofstream(root().directory() / "records" / "dune9xhk_0000_0.exe.crash").put('\n');
  ServiceStatus hal;
  ASSERT_EQ(query_service_status(kHalService, hal), kErrorSuccess);
  ASSERT_EQ(::kill(static_cast<pid_t>(hal.process_id), SIGKILL), 0);

  // Each start after the kill, seen as the program records it.
  std::vector<std::chrono::steady_clock::time_point> starts;
  for (std::size_t restart = 1; restart <= 3; ++restart) {
    ASSERT_TRUE(WaitForHalRecords("service-start", 1 + restart)) << "restart " << restart << " never came";
    starts.push_back(std::chrono::steady_clock::now());
    ASSERT_TRUE(WaitForHalRecords("service-crash", restart)) << "restart " << restart << " did not end";
  }
  EXPECT_LT(starts[1] - starts[0], starts[2] - starts[1]) << "the pause grows";
  EXPECT_EQ(TraceLines("ends soon after its start"), 1u) << "said once";

  std::filesystem::remove(root().directory() / "records" / "dune9xhk_0000_0.exe.crash");
  ASSERT_EQ(stop_service_and_wait(kService, kLongWaitMs, status), kErrorSuccess);
}

}  // namespace
}  // namespace monitor
