// The HAL as a service with the emulated scanner: started by a client's
// activation, its status through start (held in its start by the adapter),
// run and stop; the same HAL registered as a local server keeps the
// device-on event itself; the scanner unplugged
// and plugged from another process resets and sets the device-on event and
// reaches every scanner object; power and session events as the table says;
// unknown controls and malformed event data change nothing; a stop while a
// client holds the lock; a stopped (SIGSTOP) HAL times a stop out; a killed
// one starts again.
#include <signal.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emulator/host/host_client.h"
#include "hal/buttons/button_events.h"
#include "hal/interface/mrvhal.h"
#include "hal/interface/mrvhal_codes.h"
#include "hal/process/hal_instance_table.h"
#include "hal/remote/imrvhal_marshal.h"
#include "platform/com/class_registry.h"
#include "platform/com/com_ptr.h"
#include "platform/com/variant.h"
#include "platform/devices/device_broadcast.h"
#include "platform/devices/device_list.h"
#include "platform/devices/device_setup.h"
#include "platform/devices/device_tree.h"
#include "platform/process/liveness.h"
#include "platform/process/process.h"
#include "platform/registry/registry_key.h"
#include "platform/service/event_log.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/sync/kernel_objects.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"

namespace hal {
namespace {

using namespace platform;

constexpr const char* kSystem = "C:\\Windows\\System32\\";
constexpr const char* kService = "DUNE9XHK_0003_0";
// The emulated bus's first scanner.
constexpr const char* kSymbolicName =
    "\\\\?\\usb#vid_e7a2&pid_04dd#D9XEMU00001#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
constexpr const char* kDeviceOn = "Global\\MRV_VID_E7A2_PID_04DD#D9XEMU00001_ON";
constexpr std::uint32_t kLongWaitMs = 30000;

class HalService : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    platform::testing::install_file(root(), EXCLUSIVE_LLD, std::string(kSystem) + "DUNE9XK.dll");
    platform::testing::install_file(root(), DUNE9XHK_PROGRAM, std::string(kSystem) + kService + ".exe");
    // The device's installation: its driver key values and its node.
    RegistryKey device;
    ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine)
                  .create(std::string(kImagingClassKey) + "0003", kKeyAllAccess, device),
              kErrorSuccess);
    ASSERT_EQ(device.set_string("SymbolicName", kSymbolicName), kErrorSuccess);
    ASSERT_EQ(device.set_string("FriendlyName", "DUNE9X Test"), kErrorSuccess);
    if (imaging_node_) {
      // As on an installed machine: the monitor's root-enumerated imaging
      // node carries the driver, and its device values name the USB device.
      ASSERT_EQ(device.set_string("DeviceInstanceID", "ROOT\\IMAGE\\0000"), kErrorSuccess);
      ASSERT_EQ(device.set_string("SerialNumber", "wrong-serial"), kErrorSuccess);
      for (const char* index : {"0000", "0001"}) {
        SeededNode node;
        node.interface_path = std::string("\\\\?\\root#image#") + index + "#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
        node.driver_key = std::string("{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\") + (index[3] == '0' ? "0003" : "0004");
        node.hardware_ids = {"DUNE9X_DRIVER_PNP_ID"};
        ASSERT_EQ(seed_device_node(root(), node), kErrorSuccess);
      }
    } else {
      ASSERT_EQ(install_device_node(root(), kSymbolicName, "{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0003"),
                kErrorSuccess);
    }
    // Without the background object only client handles hear notices.
    if (!button_poll_) {
      RegistryKey mrv;
      ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine).create("SOFTWARE\\Kestrelon\\MRV", kKeyAllAccess, mrv),
                kErrorSuccess);
      ASSERT_EQ(mrv.set_dword("NoButtonPoll", 0x4477), kErrorSuccess);
    }
    bus_ = std::make_unique<emulator::HostClient>(root().run_dir(), emulator::default_host_program());
    bus_control("list");
    notice_ = Event::create(EventReset::kAuto, false, "Global\\DUNE9XHalTestNotice").object;
    register_imrvhal_marshaler();
    // "-Service": the HAL's registration installs it with the service manager.
    SpawnOptions options;
    options.program = root().drive_c() / "Windows" / "System32" / (std::string(kService) + ".exe");
    options.arguments = {std::string(kSystem) + kService + ".exe", registration_};
    SpawnResult spawned = Process::spawn(options);
    ASSERT_TRUE(spawned.process) << spawned.detail;
    ASSERT_EQ(spawned.process->wait(kLongWaitMs), WaitResult::Signaled);
    ASSERT_EQ(spawned.process->exit_code(), 0u);
  }
  void TearDown() override {
    ServiceStatus status;
    if (query_service_status(kService, status) == kErrorSuccess && status.process_id != 0) {
      ::kill(static_cast<pid_t>(status.process_id), SIGCONT);
      ::kill(static_cast<pid_t>(status.process_id), SIGKILL);
    }
  }
  std::string bus_control(const std::string& command) {
    std::string reply;
    EXPECT_TRUE(bus_->control(command, reply).ok) << command << ": " << reply;
    return reply;
  }
  ComPtr<IMRVHAL> create_hal() {
    ComPtr<IMRVHAL> hal;
    HRESULT hr = CoCreateInstance(HalInstanceTable[0].clsid, nullptr, CLSCTX_LOCAL_SERVER, IMRVHAL::kIid, hal.put_void());
    EXPECT_EQ(hr, S_OK) << describe_hresult(hr);
    return hal;
  }
  // A client whose scanner object has its device open, so notices reach the adapter.
  ComPtr<IMRVHAL> connected_client() {
    ComPtr<IMRVHAL> hal = create_hal();
    if (!hal) return hal;
    Bstr out;
    Variant buf_in = Variant::of_ui4(current_process_id()), buf_out;
    EXPECT_EQ(hal->Control(MRVHAL_CC_SET_PROCESS_ID, nullptr, out.put(), buf_in.get(), buf_out.get()), S_OK);
    EXPECT_EQ(hal->Control(MRVHAL_CC_CONNECT, nullptr, out.put(), buf_in.get(), buf_out.get()), S_OK);
    return hal;
  }
  std::vector<std::string> notices() {
    std::ifstream in(root().run_dir() / "hal_test.notices");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The last of `count` notices, once the adapter has had them.
  std::string notice(std::size_t count) {
    std::vector<std::string> seen = wait_for_notices(count);
    return seen.size() == count ? seen.back() : "not " + std::to_string(count) + " notices";
  }
  // Waits until the adapter has had `count` notices in all; returns them.
  std::vector<std::string> wait_for_notices(std::size_t count) {
    for (;;) {
      std::vector<std::string> seen = notices();
      if (seen.size() >= count) return seen;
      if (notice_.wait(kLongWaitMs) != kWaitObject0) {
        ADD_FAILURE() << "only " << seen.size() << " notices";
        return seen;
      }
    }
  }
  bool device_on() {
    Created<Event> event = Event::open(kDeviceOn);
    return event.ok() && event.object.is_signalled();
  }
  std::string event_log() {
    std::ifstream in(event_log_path(root()));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  Win32Error control(std::uint32_t code, std::uint32_t type, std::span<const std::uint8_t> data = {}) {
    ServiceStatus status;
    return control_service(kService, code, status, type, data);
  }

  std::string device_value(const char* name) {
    RegistryKey device;
    std::string value;
    RegistryKey::predefined(RootKey::LocalMachine).open(std::string(kImagingClassKey) + "0003", kKeyRead, device);
    device.get_string(name, value);
    return value;
  }

  bool button_poll_ = false;
  bool imaging_node_ = false;
  std::string registration_ = "-Service";
  std::unique_ptr<emulator::HostClient> bus_;
  Event notice_;
};

class HalServiceWithButtons : public HalService {
 protected:
  HalServiceWithButtons() { button_poll_ = true; }
};

// Installed as the monitor installs a scanner: the notices name the imaging
// node, which the monitor disables when its scanner goes and enables when
// it comes back.
class HalServiceOnImagingNode : public HalService {
 protected:
  HalServiceOnImagingNode() {
    button_poll_ = true;
    imaging_node_ = true;
  }
};

// The same HAL registered as a local server: activation starts the program
// itself, no service is involved.
class HalLocalServer : public HalService {
 protected:
  HalLocalServer() { registration_ = "-RegServer"; }
  void TearDown() override {
    // The adapter's opens name the serving process.
    ProcessId pid = 0;
    std::ifstream(root().run_dir() / "hal_test.pid") >> pid;
    if (std::optional<ProcessWatch> hal = pid != 0 ? ProcessWatch::open(pid) : std::nullopt) {
      hal->terminate();
      hal->wait(kLongWaitMs);
    }
  }
};

TEST_F(HalService, ActivationStartsTheServiceAndItFollowsTheScanner) {
  ServiceStatus status;
  ASSERT_EQ(query_service_status(kService, status), kErrorSuccess);
  EXPECT_EQ(status.current_state, kServiceStopped);
  ComPtr<IMRVHAL> hal = connected_client();
  ASSERT_TRUE(hal);
  ASSERT_EQ(query_service_status(kService, status), kErrorSuccess);
  EXPECT_EQ(status.current_state, kServiceRunning);
  EXPECT_EQ(status.controls_accepted, 0xE7u);
  EXPECT_TRUE(device_on());

  // Unplugged and plugged again by another process's hand.
  bus_control("detach 1");
  EXPECT_EQ(notice(1), "8004");
  EXPECT_FALSE(device_on());
  bus_control("attach 1");
  EXPECT_EQ(notice(2), "8000");
  EXPECT_TRUE(device_on());

  // Another scanner's arrival is none of this HAL's business: only this
  // scanner's own removal and arrival follow it.
  bus_control("add 0xe7a2 0x04dd OTHER1");
  ASSERT_EQ(install_device_node(root(), "\\\\?\\usb#vid_e7a2&pid_04dd#OTHER1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}",
                                "{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0004"),
            kErrorSuccess);
  bus_control("detach 1");
  bus_control("attach 1");
  EXPECT_EQ(wait_for_notices(4), (std::vector<std::string>{"8004", "8000", "8004", "8000"}));
  EXPECT_TRUE(device_on());
}

TEST_F(HalService, PowerSessionUnknownAndMalformedControlsAsTheTableSays) {
  ComPtr<IMRVHAL> hal = connected_client();
  ASSERT_TRUE(hal);
  const std::vector<std::uint8_t> garbage = {1, 2, 3};
  const std::vector<std::uint8_t> other_class = encode_device_broadcast(guid("{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}"),
                                                                        kSymbolicName);
  const std::vector<std::uint8_t> other_device = encode_device_broadcast(
      guid("{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}"),
      "\\\\?\\usb#vid_e7a2&pid_04dd#OTHER1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
  const struct {
    std::uint32_t control;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
    Win32Error result;
  } cases[] = {
      {kServiceControlPowerEvent, 4, {}, kErrorSuccess},    // suspend: 0x4004
      {kServiceControlPowerEvent, 10, {}, kErrorSuccess},   // another power event: nothing
      {kServiceControlPowerEvent, 6, {}, kErrorSuccess},    // resume critical: 0x4006
      {kServiceControlPowerEvent, 18, {}, kErrorSuccess},   // resume automatic: 0x4012
      {kServiceControlSessionChange, 3, {}, kErrorSuccess}, // remote connect: logged only
      {kServiceControlSessionChange, 4, {}, kErrorSuccess}, // remote disconnect: logged only
      {kServiceControlSessionChange, 9, {}, kErrorSuccess}, // no such session event
      {kServiceControlSessionChange, 7, {}, kErrorSuccess}, // lock: 7
      {kServiceControlDeviceEvent, 0x8004, garbage, kErrorSuccess},
      {kServiceControlDeviceEvent, 0x8004, other_class, kErrorSuccess},
      {kServiceControlDeviceEvent, 0x8004, other_device, kErrorSuccess},
      {kServiceControlDeviceEvent, 0x8003, encode_device_broadcast(guid("{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}"),
                                                                   kSymbolicName),
       kErrorSuccess},
      {kServiceControlHardwareProfileChange, 0, {}, kErrorCallNotImplemented},
      {200, 0, {}, kErrorCallNotImplemented},
      {kServiceControlPause, 0, {}, kErrorSuccess},
      {kServiceControlSessionChange, 8, {}, kErrorSuccess}, // unlock: 8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(control(c.control, c.type, c.data), c.result) << c.control << " " << c.type;
  }
  EXPECT_EQ(wait_for_notices(5), (std::vector<std::string>{"4004", "4006", "4012", "7", "8"}));
  EXPECT_TRUE(device_on());
  const std::string log = event_log();
  for (const char* text : {"Service started", "WTS_REMOTE_CONNECT", "WTS_REMOTE_DISCONNECT", "WTS_SESSION_LOCK",
                           "WTS_SESSION_UNLOCK", "Bad service request"}) {
    EXPECT_NE(log.find(std::string(kService) + "\t" + text), std::string::npos) << text << " in\n" << log;
  }
}

TEST_F(HalService, AStopWhileAClientHoldsTheLockNoticesEveryHandleAndEnds) {
  ComPtr<IMRVHAL> holder = connected_client();
  ComPtr<IMRVHAL> other = connected_client();
  ASSERT_TRUE(holder && other);
  std::int32_t scanner_status = 0;
  ASSERT_EQ(holder->LockScanner(static_cast<std::int32_t>(current_process_id()), &scanner_status, 1000), S_OK);

  ServiceStatus status;
  ASSERT_EQ(control_service(kService, kServiceControlStop, status), kErrorSuccess);
  EXPECT_EQ(status.current_state, kServiceStopPending);
  EXPECT_EQ(wait_for_notices(2), (std::vector<std::string>{"0", "0"}));
  ASSERT_EQ(wait_for_service_state(kService, kServiceStopped, kLongWaitMs, status), kErrorSuccess);
  EXPECT_EQ(status.win32_exit_code, 0u);
  EXPECT_FALSE(Event::open(kDeviceOn).ok());
  std::int32_t unlocked = 0;
  EXPECT_TRUE(FAILED(holder->UnlockScanner(&unlocked)));

  // A new client starts it again.
  EXPECT_TRUE(connected_client());
}

TEST_F(HalService, AStoppedHalTimesTheStopOutAndAKilledOneStartsAgain) {
  ASSERT_EQ(start_service(kService), kErrorSuccess);
  ServiceStatus status;
  ASSERT_EQ(wait_for_service_state(kService, kServiceRunning, kLongWaitMs, status), kErrorSuccess);
  const pid_t pid = static_cast<pid_t>(status.process_id);

  ::setenv("DUNE9X_SERVICE_CONTROL_TIMEOUT_MS", "300", 1);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  EXPECT_EQ(stop_service_and_wait(kService, 300, status), kErrorServiceRequestTimeout);
  ::unsetenv("DUNE9X_SERVICE_CONTROL_TIMEOUT_MS");
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  ASSERT_EQ(query_service_status(kService, status), kErrorSuccess);
  EXPECT_EQ(status.current_state, kServiceRunning);  // the given-up stop was not carried out

  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_EQ(wait_for_service_state(kService, kServiceStopped, kLongWaitMs, status), kErrorSuccess);
  EXPECT_EQ(status.win32_exit_code, kErrorProcessAborted);
  ComPtr<IMRVHAL> hal = connected_client();
  ASSERT_TRUE(hal);
  EXPECT_TRUE(device_on());
  EXPECT_EQ(stop_service_and_wait(kService, kLongWaitMs, status), kErrorSuccess);
}

// The background object's first open is held by the adapter: the service is
// start pending meanwhile (a stop is refused by the manager, nothing is
// logged as started) and runs once the open goes through.
TEST_F(HalServiceWithButtons, TheStatusRunsStartPendingRunningStopPendingStopped) {
  Event hold = Event::create(EventReset::kManual, false, "Global\\DUNE9XHalTestHoldOpen").object;
  Event opening = Event::create(EventReset::kManual, false, "Global\\DUNE9XHalTestOpening").object;
  ServiceStatus status;
  ASSERT_EQ(query_service_status(kService, status), kErrorSuccess);
  EXPECT_EQ(status.current_state, kServiceStopped);

  ASSERT_EQ(start_service(kService), kErrorSuccess);
  ASSERT_EQ(opening.wait(kLongWaitMs), kWaitObject0) << "the adapter never saw the start's open";
  ASSERT_EQ(query_service_status(kService, status), kErrorSuccess);
  EXPECT_EQ(status.current_state, kServiceStartPending);
  EXPECT_EQ(control_service(kService, kServiceControlStop, status), kErrorServiceCannotAcceptCtrl);
  EXPECT_EQ(event_log().find("Service started"), std::string::npos);
  EXPECT_TRUE(device_on()) << "the event is set before the background object opens";

  hold.set();
  ASSERT_EQ(wait_for_service_state(kService, kServiceRunning, kLongWaitMs, status), kErrorSuccess);
  EXPECT_EQ(status.controls_accepted, 0xE7u);
  EXPECT_NE(event_log().find("Service started"), std::string::npos);

  ASSERT_EQ(control_service(kService, kServiceControlStop, status), kErrorSuccess);
  EXPECT_EQ(status.current_state, kServiceStopPending);
  ASSERT_EQ(wait_for_service_state(kService, kServiceStopped, kLongWaitMs, status), kErrorSuccess);
  EXPECT_EQ(status.win32_exit_code, 0u);
}

TEST_F(HalLocalServer, KeepsTheDeviceOnEventAndFollowsTheScanner) {
  ServiceStatus status;
  EXPECT_EQ(query_service_status(kService, status), kErrorServiceDoesNotExist);
  EXPECT_FALSE(Event::open(kDeviceOn).ok());
  // Unplugged before the HAL starts: the event is there but unset.
  bus_control("detach 1");
  ComPtr<IMRVHAL> hal = connected_client();
  ASSERT_TRUE(hal);
  EXPECT_EQ(query_service_status(kService, status), kErrorServiceDoesNotExist);
  {
    Created<Event> event = Event::open(kDeviceOn);
    ASSERT_TRUE(event.ok()) << "a local server made no device-on event";
    EXPECT_FALSE(event.object.is_signalled());
  }

  bus_control("attach 1");
  EXPECT_EQ(notice(1), "8000");
  EXPECT_TRUE(device_on());
  bus_control("detach 1");
  EXPECT_EQ(notice(2), "8004");
  EXPECT_FALSE(device_on());
  bus_control("attach 1");
  EXPECT_EQ(notice(3), "8000");
  EXPECT_TRUE(device_on());
}

TEST_F(HalServiceWithButtons, TheBackgroundObjectHearsFirstAndLetsTheScannerGoOnRemoval) {
  ComPtr<IMRVHAL> hal = connected_client();
  ASSERT_TRUE(hal);
  // Removal: the background object closes its device (its handle hears
  // 0x8024), then the client hears the removal.
  bus_control("detach 1");
  EXPECT_EQ(wait_for_notices(2), (std::vector<std::string>{"8024", "8004"}));
  EXPECT_FALSE(device_on());
  bus_control("attach 1");
  EXPECT_EQ(notice(3), "8000");
  EXPECT_TRUE(device_on());
  ServiceStatus status;
  EXPECT_EQ(stop_service_and_wait(kService, kLongWaitMs, status), kErrorSuccess);
  std::vector<std::string> all = notices();
  ASSERT_GE(all.size(), 5u) << ::testing::PrintToString(all);
  EXPECT_EQ(std::vector<std::string>(all.begin() + 3, all.begin() + 5), (std::vector<std::string>{"8024", "0"}));
}

// A client killed while its request to rest the button poll waits behind
// another client's call (the request goes out, the client dies, the HAL
// serves it afterwards): the poll goes on, and the next press reaches the
// button application's event.
TEST_F(HalServiceWithButtons, AClientKilledWithItsRestInFlightLeavesThePollRunning) {
  Event paper_in = Event::create(EventReset::kManual, false, PaperInButtonEventName("DUNE9X Test")).object;
  Event press = Event::create(EventReset::kAuto, false, "Global\\DUNE9XHalTestPress").object;
  ComPtr<IMRVHAL> started = create_hal();
  ASSERT_TRUE(started);
  ASSERT_TRUE(press.set());
  ASSERT_EQ(paper_in.wait(kLongWaitMs), kWaitObject0) << "the poll runs before";
  ASSERT_TRUE(paper_in.reset());

  int to_child[2];
  int from_child[2];
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  SpawnOptions options;
  options.program = HAL_TEST_CLIENT;
  options.arguments = {HAL_TEST_CLIENT, "rest-on-cue", to_string(HalInstanceTable[0].clsid)};
  options.stdin_fd = to_child[0];
  options.stdout_fd = from_child[1];
  SpawnResult spawned = Process::spawn(options);
  ::close(to_child[0]);
  ::close(from_child[1]);
  ASSERT_TRUE(spawned.process) << spawned.detail;
  const auto line = [&] {
    std::string text;
    char c;
    while (::read(from_child[0], &c, 1) == 1 && c != '\n') text.push_back(c);
    return text;
  };
  ASSERT_EQ(line(), "ready");

  // The holder's connect stays in the adapter's open, holding the HAL's
  // serving thread, until the test lets it go.
  Event hold = Event::create(EventReset::kManual, false, "Global\\DUNE9XHalTestHoldOpen").object;
  Event opening = Event::create(EventReset::kManual, false, "Global\\DUNE9XHalTestOpening").object;
  HRESULT connected = E_FAIL;
  std::thread connect([&] {
    ComPtr<IMRVHAL> holder = create_hal();
    if (!holder) return;
    Bstr answer;
    Variant in, result;
    connected = holder->Control(MRVHAL_CC_CONNECT, nullptr, answer.put(), in.get(), result.get());
  });
  ASSERT_EQ(opening.wait(kLongWaitMs), kWaitObject0);
  ASSERT_EQ(::write(to_child[1], "\n", 1), 1);
  EXPECT_EQ(line(), "sent");
  spawned.process->terminate(1);
  EXPECT_EQ(spawned.process->wait(kLongWaitMs), WaitResult::Signaled);
  ::close(to_child[1]);
  ::close(from_child[0]);
  ASSERT_TRUE(hold.set());
  connect.join();
  EXPECT_EQ(connected, S_OK);

  ASSERT_TRUE(press.set());
  EXPECT_EQ(paper_in.wait(kLongWaitMs), kWaitObject0) << "the press after the killed client is never seen";
}

// The HAL follows its own imaging node: the removal resets the device-on
// event and stops the button thread (its handle closes), the arrival takes
// the scanner's own serial number over a wrong one, sets the event and
// starts the thread again; another scanner's node changes nothing.
TEST_F(HalServiceOnImagingNode, FollowsItsNodeAndTakesTheScannersSerialOnArrival) {
  ComPtr<IMRVHAL> hal = connected_client();
  ASSERT_TRUE(hal);
  EXPECT_TRUE(device_on());
  ASSERT_EQ(change_device_state(root(), "ROOT\\IMAGE\\0001", false), kErrorSuccess);
  ASSERT_EQ(change_device_state(root(), "ROOT\\IMAGE\\0001", true), kErrorSuccess);

  bus_control("detach 1");
  ASSERT_EQ(change_device_state(root(), "ROOT\\IMAGE\\0000", false), kErrorSuccess);
  EXPECT_EQ(wait_for_notices(2), (std::vector<std::string>{"8024", "8004"}));
  EXPECT_FALSE(device_on());
  EXPECT_EQ(device_value("SerialNumber"), "wrong-serial");

  bus_control("attach 1");
  ASSERT_EQ(change_device_state(root(), "ROOT\\IMAGE\\0000", true), kErrorSuccess);
  EXPECT_EQ(notice(3), "8000");
  EXPECT_TRUE(device_on());
  EXPECT_EQ(device_value("SerialNumber"), "d9xemu00001");

  // The thread runs again: the stop closes its device once more.
  ServiceStatus status;
  EXPECT_EQ(stop_service_and_wait(kService, kLongWaitMs, status), kErrorSuccess);
  std::vector<std::string> all = notices();
  ASSERT_GE(all.size(), 5u) << ::testing::PrintToString(all);
  EXPECT_EQ(std::vector<std::string>(all.begin() + 3, all.begin() + 5), (std::vector<std::string>{"8024", "0"}));
}

}  // namespace
}  // namespace hal
