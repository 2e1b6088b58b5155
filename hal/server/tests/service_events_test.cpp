// The HAL's event handling without a service process: the device-on event's
// name, the presence test, and the control handler's answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "hal/process/hal_instance_table.h"
#include "hal/scanner/scanner_base.h"
#include "hal/server/device_on_event.h"
#include "hal/server/service_events.h"
#include "platform/devices/device_broadcast.h"
#include "platform/devices/device_tree.h"
#include "platform/machine/machine_db.h"
#include "platform/registry/registry_key.h"
#include "platform/service/event_log.h"
#include "platform/sync/message_queue.h"
#include "platform/testing/temp_machine_root.h"

namespace hal {
namespace {

using namespace platform;

// Lower case on purpose: the tests compare it with upper-case names and notices, so matching has
// to ignore case. The part between the second # and the last one, 5&1a2b&0&1, tells this device
// from another with the same VID and PID.
constexpr const char* kPath = "\\\\?\\usb#vid_e7a2&pid_04dd#5&1a2b&0&1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

// The name is the text from VID_ up to the class suffix, in upper case with each & turned into _
// and the # kept, between Global\MRV_ and _ON. So vid_e7a2&pid_04dd#5&1a2b&0&1 gives
// VID_E7A2_PID_04DD#5_1A2B_0_1. Without VID_, or without a class suffix after it, there is no
// name.
TEST(DeviceOnEvent, NamesFromSymbolicNames) {
  const struct {
    const char* symbolic;
    const char* name;  // null: no event
  } cases[] = {
      {kPath, "Global\\MRV_VID_E7A2_PID_04DD#5_1A2B_0_1_ON"},
      {"\\\\?\\USB#VID_E7A2&PID_04DD#abc#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}", "Global\\MRV_VID_E7A2_PID_04DD#ABC_ON"},
      {"\\\\?\\usb#vid_e7a2&pid_04dd#abc", nullptr},                                   // no class suffix
      {"\\\\?\\usb#pid_04dd#abc#{6bdd1fc6-810f-11d0-bec7-08002be2092f}", nullptr},     // no VID_
      {"#{6bdd1fc6-810f-11d0-bec7-08002be2092f}vid_1", nullptr},                       // suffix before VID_
      {"", nullptr},
  };
  for (const auto& c : cases) {
    std::optional<std::string> name = DeviceOnEventName(c.symbolic);
    if (c.name == nullptr) {
      EXPECT_FALSE(name) << c.symbolic;
    } else {
      // A missing name shows up as a mismatch with "none" instead of an empty optional being read.
      EXPECT_EQ(name.value_or("none"), c.name) << c.symbolic;
    }
  }
}

// Sets up one installed scanner, class key 0003, with its registry values but neither a bus entry
// nor a device node. A test adds those itself when it needs the device to be present.
class ServiceEvents : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    RegistryKey device;
    ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine).create(key_path_, kKeyAllAccess, device), kErrorSuccess);
    ASSERT_EQ(device.set_string("SymbolicName", kPath), kErrorSuccess);
    ASSERT_EQ(device.set_string("SerialNumber", "abc123"), kErrorSuccess);
  }
  // The handle is always 1, so a second call replaces the row: the bus holds one device at a time,
  // and attaching another path drops the earlier one.
  void bus(const char* path, bool attached) {
    MachineDb db(root());
    db.exec(
        "CREATE TABLE IF NOT EXISTS emulated_usb_devices (handle INTEGER PRIMARY KEY, vendor_id INTEGER NOT NULL,"
        " product_id INTEGER NOT NULL, serial TEXT NOT NULL, mute INTEGER NOT NULL, attached INTEGER NOT NULL,"
        " generation INTEGER NOT NULL, interface_path TEXT NOT NULL)");
    // 59298 and 1245 are 0xE7A2 and 0x04DD, the VID and PID in kPath.
    auto row = db.prepare("INSERT OR REPLACE INTO emulated_usb_devices VALUES (1, 59298, 1245, '', 0, ?, 1, ?)");
    row.bind(1, attached ? 1 : 0).bind(2, path);
    row.step();
  }
  std::string serial() {
    RegistryKey device;
    std::string value;
    RegistryKey::predefined(RootKey::LocalMachine).open(key_path_, kKeyRead, device);
    device.get_string("SerialNumber", value);
    return value;
  }
  // Reads the file afresh on every call, and a log that does not exist yet reads as empty. A test
  // can therefore take the size first and look only at what was added later.
  std::string event_log() {
    std::ifstream in(event_log_path(root()));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  const std::string key_path_ = std::string(kImagingClassKey) + "0003";
  // Auto-reset: a wait that succeeds also clears it, so a test can see one stop request only once.
  Event stop_ = Event::create(EventReset::kAuto, false).object;
  CMRVHALServiceModule module_{ScannerSettings{kPath, "DUNE9XK.dll", ""}};
  // Built from module_, key_path_ and stop_, so it has to stay declared below them; members are
  // initialised in order of declaration. The last string is the instance id by which a notice may
  // also name the device.
  CHALServiceEvents events_{module_, {"DUNE9XHK_0003_0", key_path_, kPath, "USB\\VID_E7A2&PID_04DD\\5&1A2B&0&1"}, stop_,
                            true};
};

// Presence takes both an attached bus entry and a device node whose driver value ends in this
// service's key number, 0003. The node stays after the detach, so the last check shows that a node
// alone is not enough.
TEST_F(ServiceEvents, IsOnLineOnlyWhileTheInstalledDeviceIsAttached) {
  EXPECT_FALSE(events_.IsOnLine());
  bus(kPath, true);
  EXPECT_FALSE(events_.IsOnLine());  // attached, but no node
  ASSERT_EQ(install_device_node(root(), kPath, "{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0003"), kErrorSuccess);
  EXPECT_TRUE(events_.IsOnLine());
  bus(kPath, false);
  EXPECT_FALSE(events_.IsOnLine());
}

// The other scanner has the same VID and PID and is complete: attached, with a node and a key 0004
// that carries its own symbolic name. Only the instance part of the path and the key number set it
// apart.
TEST_F(ServiceEvents, AnotherDevicesDriverKeyIsNotOurs) {
  const char* other = "\\\\?\\usb#vid_e7a2&pid_04dd#OTHER#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  bus(other, true);
  ASSERT_EQ(install_device_node(root(), other, "{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0004"), kErrorSuccess);
  RegistryKey device;
  ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine)
                .create(std::string(kImagingClassKey) + "0004", kKeyAllAccess, device),
            kErrorSuccess);
  ASSERT_EQ(device.set_string("SymbolicName", other), kErrorSuccess);
  EXPECT_FALSE(events_.IsOnLine());
}

TEST_F(ServiceEvents, HandlerExTable) {
  events_.CreateDeviceOnEvent();
  // Starts signalled, so a row that expects true shows its control left the event alone. The event
  // has to be made first, as setting it while it is missing does nothing.
  events_.SetDeviceOn(true);
  const GUID imaging = guid("{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}");
  // The rows run in order on one object and the event's state carries over. Each removal that
  // clears it is followed by an arrival that sets it again, so moving or dropping a row changes
  // what later rows should expect. The answer 120 is ERROR_CALL_NOT_IMPLEMENTED.
  const struct {
    std::uint32_t opcode;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
    std::uint32_t rc;
    bool device_on_after;
  } cases[] = {
      {2, 0, {}, 0, true},
      {3, 0, {}, 0, true},
      {4, 0, {}, 0, true},
      {6, 0, {}, 120, true},
      {8, 0, {}, 120, true},
      {10, 0, {}, 120, true},
      {12, 0, {}, 120, true},
      {15, 0, {}, 120, true},
      {13, 4, {}, 0, true},
      {14, 3, {}, 0, true},
      {11, 0x8004, {1, 2, 3}, 0, true},                                            // malformed
      {11, 0x8004, encode_device_broadcast(imaging, "\\\\?\\usb#vid_e7a2&pid_04dd#x#{6bdd1fc6-810f-11d0-bec7-08002be2092f}"), 0, true},
      {11, 0x8002, encode_device_broadcast(imaging, kPath), 0, true},                // a refused removal keeps it
      {11, 0x8004, encode_device_broadcast(imaging, kPath), 0, false},
      {11, 0x8000, encode_device_broadcast(imaging, kPath), 0, true},
      {11, 0x8004, encode_device_broadcast(imaging, "USB\\VID_E7A2&PID_04DD\\5&1A2B&0&1"), 0, false},  // by instance id
      {11, 0x8000, encode_device_broadcast(imaging, "usb\\vid_e7a2&pid_04dd\\5&1a2b&0&1"), 0, true},
      {5, 0, {}, 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(events_.HandlerEx(c.opcode, c.type, c.data), c.rc) << c.opcode << " " << std::hex << c.type;
    // Opened by name, as another process would, so the check covers the published name as well as
    // the state.
    Created<Event> on = Event::open("Global\\MRV_VID_E7A2_PID_04DD#5_1A2B_0_1_ON");
    ASSERT_TRUE(on.ok());
    EXPECT_EQ(on.object.is_signalled(), c.device_on_after) << c.opcode << " " << std::hex << c.type;
  }
  EXPECT_EQ(stop_.wait(0), kWaitObject0);  // shutdown sets the stop event
  const std::string log = event_log();
  EXPECT_NE(log.find("WTS_REMOTE_CONNECT"), std::string::npos);
  // The third line is the session notice of the row with opcode 14. Opcodes 6, 8 and 10 are
  // refused too, but leave no line.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;  // 12 and 15 are bad requests
}

// On an installed machine the notices name the monitor's imaging node, the
// device's DeviceInstanceID; another node's notices stay another's.
TEST_F(ServiceEvents, NoticesOfTheInstalledImagingNodeAreOurs) {
  // Only the instance id differs from events_. A notice matches when its interface path, without
  // the prefix and class suffix and with # read as \, equals that id in any case: root#image#0000
  // is ROOT\IMAGE\0000. The device-on event is still named after kPath.
  CHALServiceEvents installed{module_, {"DUNE9XHK_0003_0", key_path_, kPath, "ROOT\\IMAGE\\0000"}, stop_, true};
  installed.CreateDeviceOnEvent();
  installed.SetUsbSerialReader([](std::uint16_t, std::uint16_t, const std::string&) { return std::string("FRESH7"); });
  const GUID imaging = guid("{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}");
  const struct {
    std::uint32_t type;
    const char* name;
    bool device_on_after;
  } cases[] = {
      {0x8000, "\\\\?\\root#image#0001#{6bdd1fc6-810f-11d0-bec7-08002be2092f}", false},  // another scanner's
      {0x8000, "\\\\?\\root#image#0000#{6bdd1fc6-810f-11d0-bec7-08002be2092f}", true},
      {0x8004, "\\\\?\\root#image#0001#{6bdd1fc6-810f-11d0-bec7-08002be2092f}", true},
      {0x8004, "\\\\?\\ROOT#IMAGE#0000#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}", false},
      {0x8000, "\\\\?\\root#image#0000#{6bdd1fc6-810f-11d0-bec7-08002be2092f}", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(installed.HandlerEx(kServiceControlDeviceEvent, c.type, encode_device_broadcast(imaging, c.name)), 0u);
    Created<Event> on = Event::open("Global\\MRV_VID_E7A2_PID_04DD#5_1A2B_0_1_ON");
    ASSERT_TRUE(on.ok());
    EXPECT_EQ(on.object.is_signalled(), c.device_on_after) << std::hex << c.type << " " << c.name;
  }
  // The arrival refreshed the serial number from the scanner.
  EXPECT_EQ(serial(), "fresh7");
}

TEST_F(ServiceEvents, ArrivalRefreshesTheSerialNumberOnlyWhenItReallyChanged) {
  // An empty read keeps the stored number, a read that differs only in case counts as the same,
  // and a new one is stored in lower case. The first two rows rely on the abc123 written by SetUp,
  // so the changing row comes last.
  struct Case {
    std::string read;
    std::string stored_after;
  } cases[] = {{"", "abc123"}, {"ABC123", "abc123"}, {"NEW9", "new9"}};
  std::string asked;
  for (const Case& c : cases) {
    // Captures this pass's case by reference, so the reader must not be called once the pass is
    // over; the next pass replaces it before raising its own arrival.
    events_.SetUsbSerialReader([&](std::uint16_t vid, std::uint16_t pid, const std::string& key) {
      char ids[64];
      std::snprintf(ids, sizeof ids, "%04x %04x %s", vid, pid, key.c_str());
      asked = ids;
      return c.read;
    });
    events_.DeviceInterfaceEvent(0x8000, kPath);
    EXPECT_EQ(serial(), c.stored_after) << c.read;
    // The reader is given the ids as numbers parsed from the device's names, and the driver key as
    // class GUID and number, not the full registry path.
    EXPECT_EQ(asked, "e7a2 04dd {6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0003");
  }
}

// The device-on event could not be made at the start (no object of the
// machine root can be, as with a full /dev/shm): a later client's arrival
// makes it once that is put right, set as the machine finds the scanner then,
// whatever notices came meanwhile.
TEST_F(ServiceEvents, ADeviceOnEventUnmadeAtTheStartIsMadeOnceThereIsRoom) {
  const char* const kName = "Global\\MRV_VID_E7A2_PID_04DD#5_1A2B_0_1_ON";
  const std::filesystem::path lock = root().run_dir() / "kobjects.lock";
  for (const bool online : {false, true}) {
    SCOPED_TRACE(online ? "attached" : "detached");
    CHALServiceEvents events{module_, {"DUNE9XHK_0003_0", key_path_, kPath, ""}, stop_, true};
    bus(kPath, online);
    if (online) {
      ASSERT_EQ(install_device_node(root(), kPath, "{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0003"), kErrorSuccess);
    }
    // A folder in place of the lock file makes every attempt to create an object fail. The file
    // has to go first, because a folder cannot be created over it; removing a file that is not
    // there is no error.
    std::filesystem::remove(lock);
    ASSERT_TRUE(std::filesystem::create_directory(lock));
    // Both passes write to the same log, so the searches below start at this offset and cannot
    // find the earlier pass's lines.
    const std::size_t logged = event_log().size();
    events.CreateDeviceOnEvent();
    EXPECT_FALSE(events.HasDeviceOnEvent());
    events.SetDeviceOn(true);  // a notice while it is missing sets nothing
    events.RetryDeviceOnEvent();
    EXPECT_FALSE(events.HasDeviceOnEvent()) << "made while the objects cannot be";
    // Said once in the event log, with the cause a user can put right.
    const std::string failed = event_log().substr(logged);
    const std::size_t said = failed.find("device-on event cannot be made");
    EXPECT_NE(said, std::string::npos) << failed;
    EXPECT_EQ(failed.find("device-on event cannot be made", said + 1), std::string::npos) << failed;
    EXPECT_NE(failed.find(lock.string() + " cannot be used: it is a folder"), std::string::npos) << failed;

    ASSERT_TRUE(std::filesystem::remove(lock));
    events.RetryDeviceOnEvent();
    ASSERT_TRUE(events.HasDeviceOnEvent());
    EXPECT_NE(event_log().find("device-on event is made", logged), std::string::npos) << event_log();
    Created<Event> on = Event::open(kName);
    ASSERT_TRUE(on.ok());
    // In the detached pass the earlier SetDeviceOn(true) would have left it signalled had it been
    // remembered; the state comes from the bus and the node instead.
    EXPECT_EQ(on.object.is_signalled(), online);
    // Puts the event at odds with the machine, so that a retry which made or set it again would
    // show.
    events.SetDeviceOn(!online);
    EXPECT_EQ(on.object.is_signalled(), !online);
    events.RetryDeviceOnEvent();  // made once: a later client leaves it as it is
    EXPECT_EQ(on.object.is_signalled(), !online);
    events.CloseDeviceOnEvent();
    EXPECT_FALSE(events.HasDeviceOnEvent());
  }
}

// True means the event was handled, which keeps the system from going on to the default handler
// that ends the process. Only logoff, 5, is claimed; Ctrl+C, 0, and shutdown, 6, are passed on.
TEST_F(ServiceEvents, ConsoleEvents) {
  EXPECT_TRUE(events_.ConsoleHandlerRoutine(5));
  EXPECT_FALSE(events_.ConsoleHandlerRoutine(0));
  EXPECT_FALSE(events_.ConsoleHandlerRoutine(6));
  const std::string log = event_log();
  EXPECT_NE(log.find("ConsoleHandlerRoutine dwCtrlType:00000005"), std::string::npos) << log;
  EXPECT_NE(log.find("CTRL_LOGOFF_EVENT"), std::string::npos) << log;
}


// Records the notices that reach the scanner objects.
class RecordingScanner : public CMRVHALScannerBase {
 public:
  RecordingScanner(CMRVHALServiceModule& module, std::vector<std::uint32_t>& seen)
      : CMRVHALScannerBase(&module, module.Busy(), kPath, "DUNE9XK.dll", "", true), seen_(seen) {}
  HRESULT SessionStateChanged(std::uint32_t dwEventType) override {
    seen_.push_back(dwEventType);
    return S_OK;
  }

 private:
  // Belongs to the test, which has to keep it alive as long as the scanner.
  std::vector<std::uint32_t>& seen_;
};

TEST_F(ServiceEvents, NoticesOutliveAMessageWaitThatTakesTheirWakeUp) {
  std::vector<std::uint32_t> seen;
  module_.SetBackgroundScanner(std::make_unique<RecordingScanner>(module_, seen));
  // The queue must exist before the thread id is handed over, or a wake-up posted to this thread
  // would have nowhere to go.
  ensure_message_queue();
  events_.SetLoopThread(message_thread_id());

  // A client call on the loop thread pumps messages while it waits.
  EXPECT_EQ(events_.HandlerEx(kServiceControlPowerEvent, kPbtApmSuspend, {}), 0u);
  Event never = Event::create(EventReset::kManual, false).object;
  // The event is never set, so the wait times out at once, but not before its pump has taken the
  // wake-up off the queue. The notice itself is held by events_, not by the message, and so is not
  // lost.
  EXPECT_EQ(wait_with_message_pump(never, 0), kWaitTimedOut);
  Message left;
  EXPECT_FALSE(peek_message(left, PeekRemove::kRemove));
  EXPECT_TRUE(seen.empty());
  events_.DeliverPendingNotices();  // the loop's next turn
  // Power events reach the scanner with 0x4000 added, so suspend, 4, arrives as 0x4004. Session
  // changes keep their plain code, like the 7 below.
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{0x4000 + kPbtApmSuspend}));

  // One wake-up delivers everything queued before it, in order; later ones find nothing.
  EXPECT_EQ(events_.HandlerEx(kServiceControlPowerEvent, kPbtApmResumeCritical, {}), 0u);
  EXPECT_EQ(events_.HandlerEx(kServiceControlSessionChange, 7, {}), 0u);
  Message wake;
  ASSERT_TRUE(peek_message(wake, PeekRemove::kRemove));
  EXPECT_TRUE(events_.DispatchNotice(wake));
  ASSERT_TRUE(peek_message(wake, PeekRemove::kRemove));
  // The first wake-up already delivered both notices. This one is still recognised as a wake-up,
  // hence true, but adds nothing to seen.
  EXPECT_TRUE(events_.DispatchNotice(wake));
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{0x4000 + kPbtApmSuspend, 0x4000 + kPbtApmResumeCritical, 7}));
  // The module outlives this function while the scanner refers to the local vector, so the scanner
  // is dropped before the vector goes.
  module_.SetBackgroundScanner(nullptr);
}

}  // namespace
}  // namespace hal
