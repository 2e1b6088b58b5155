// The emulated bus: several devices and the variants the host's device list
// must cope with, plug generations, per-device time-outs, the published bus.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "emulator/bridge/nvemu_control.h"
#include "emulator/core/control_commands.h"
#include "emulator/host/bus_registry.h"
#include "emulator/probe/device_probe.h"
#include "emulator/tests/emulator_fixture.h"

namespace emulator::testing {
namespace {

class BusVariants : public EmulatorTest {
 protected:
  void add_devices(Bus& bus) override {
    bus.add_device(DeviceConfig{});                                          // 1: the DUNE9X
    bus.add_device(DeviceConfig{0xE7A2, 0x04DE, "OTHERPID1", false});        // 2: another product id
    bus.add_device(DeviceConfig{0x1234, 0x04DD, "OTHERVID1", false});        // 3: another vendor id
    bus.add_device(DeviceConfig{kDune9xVendorId, kDune9xProductId, "", false});       // 4: no serial
    bus.add_device(DeviceConfig{kDune9xVendorId, kDune9xProductId, "MUTE0001", true});  // 5: probe fails
  }
};

TEST_F(BusVariants, ProbeSeesEveryVariant) {
  const auto devices = probe_devices(api());
  ASSERT_EQ(devices.size(), 5u);
  EXPECT_TRUE(devices[0].answered);
  EXPECT_EQ(devices[0].serial, kDefaultSerial);
  EXPECT_EQ(devices[0].vendor, "KESTRELN");
  EXPECT_EQ(devices[0].product, "DUNE9X");
  EXPECT_FALSE(devices[1].supported);
  EXPECT_EQ(devices[1].product_id, 0x04DE);
  EXPECT_FALSE(devices[2].supported);
  EXPECT_EQ(devices[2].vendor_id, 0x1234);
  EXPECT_TRUE(devices[3].answered);
  EXPECT_EQ(devices[3].serial, "");
  EXPECT_TRUE(devices[4].supported);
  EXPECT_FALSE(devices[4].answered);
}

TEST_F(BusVariants, DeviceInterfacePaths) {
  const auto devices = bus().devices();
  EXPECT_EQ(devices[0].interface_path, "\\\\?\\usb#vid_e7a2&pid_04dd#D9XEMU00001#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
  EXPECT_EQ(devices[3].interface_path, "\\\\?\\usb#vid_e7a2&pid_04dd#6&emu&0&4#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
}

TEST_F(BusVariants, DetachedDevicesAreNotEnumerated) {
  control("detach 2");
  control("detach 3");
  std::vector<std::int32_t> seen;
  auto collect = [](void* context, std::int32_t handle) {
    static_cast<std::vector<std::int32_t>*>(context)->push_back(handle);
    return 1;
  };
  ASSERT_EQ(api().EnumAvailableDevice(&seen, collect), 1);
  EXPECT_EQ(seen, (std::vector<std::int32_t>{1, 4, 5}));
  control("attach 2");
  seen.clear();
  ASSERT_EQ(api().EnumAvailableDevice(&seen, collect), 1);
  EXPECT_EQ(seen, (std::vector<std::int32_t>{1, 2, 4, 5}));
  EXPECT_EQ(state("generation", 2), "2");
  std::int32_t first = 0;
  ASSERT_EQ(api().GetFirstAvailableDevice(&first), 1);
  EXPECT_EQ(first, 1);
}

// Two scanners that stall and one that answers. Their time-outs are long, so
// a hung call ends by a control: a probe that asked one device after the
// other would never have both hung at once.
class StalledDevices : public EmulatorTest {
 protected:
  void add_devices(Bus& bus) override {
    bus.add_device(DeviceConfig{});
    bus.add_device(DeviceConfig{kDune9xVendorId, kDune9xProductId, "STALLED2", false});
    bus.add_device(DeviceConfig{kDune9xVendorId, kDune9xProductId, "ANSWERS3", false});
  }
};

TEST_F(StalledDevices, TheProbeAsksStalledDevicesSideBySideAndEachOnce) {
  for (std::int32_t handle : {1, 2}) {
    ASSERT_EQ(api().DeviceTimeOutSet(handle, 120), 1);
    for (const char* kind : {"setdata", "getdata", "status"}) {
      control(std::string("hang ") + kind + " " + std::to_string(handle) + " 1 1000");
    }
  }
  std::vector<ProbedDevice> devices;
  std::thread probe([&] { devices = probe_devices(api()); });
  control("wait-blocked 1 60000");
  control("wait-blocked 2 60000");
  EXPECT_EQ(state("blocked_calls", 1), "1");
  EXPECT_EQ(state("blocked_calls", 2), "1");
  control("expire 1");
  control("expire 2");
  probe.join();
  ASSERT_EQ(devices.size(), 3u);
  for (std::int32_t handle : {1, 2}) {
    SCOPED_TRACE(handle);
    const ProbedDevice& device = devices[static_cast<std::size_t>(handle - 1)];
    EXPECT_TRUE(device.supported);
    EXPECT_TRUE(device.timed_out);
    EXPECT_FALSE(device.answered);
    // The INQUIRY ran out: the NVM read was not asked to run out as well.
    EXPECT_EQ(state("hung_calls", handle), "1");
  }
  EXPECT_TRUE(devices[2].answered);
  EXPECT_FALSE(devices[2].timed_out);
  EXPECT_EQ(devices[2].serial, "ANSWERS3");
}

class CrowdedBus : public EmulatorTest {
 protected:
  void add_devices(Bus& bus) override {
    for (int i = 1; i <= 27; ++i) bus.add_device(DeviceConfig{kDune9xVendorId, kDune9xProductId, "CROWD" + std::to_string(i), false});
  }
};

TEST_F(CrowdedBus, TwentySeventhHandleIsReportedAndRefusedByTheHost) {
  int calls = 0;
  auto count = [](void* context, std::int32_t) {
    ++*static_cast<int*>(context);
    return 1;
  };
  ASSERT_EQ(api().EnumAvailableDevice(&calls, count), 1);
  EXPECT_EQ(calls, 27);
  EXPECT_EQ(probe_devices(api()).size(), 26u);
}

// The table of control commands is the bus's one list: every command it
// names is taken (asked without its arguments, it says which are missing),
// and a word it does not name is refused.
TEST_F(BusVariants, EveryCommandOfTheTableIsTakenAndNoOther) {
  auto fn = reinterpret_cast<NvEmu_Control_t>(bridge().symbol("NvEmu_Control"));
  ASSERT_NE(fn, nullptr);
  for (const ControlCommand& command : ControlCommands()) {
    char reply[4096] = {};
    fn(command.verb, reply, sizeof reply);
    EXPECT_EQ(std::string(reply).find("unknown command"), std::string::npos) << command.verb << ": " << reply;
  }
  char reply[4096] = {};
  EXPECT_EQ(fn("unplug 1", reply, sizeof reply), 0);
  EXPECT_NE(std::string(reply).find("unknown command 'unplug'"), std::string::npos) << reply;
}

class EmptyBus : public EmulatorTest {
 protected:
  void add_devices(Bus&) override {}
};

TEST_F(EmptyBus, EnumerationSucceedsWithNoDevice) {
  int calls = 0;
  auto count = [](void* context, std::int32_t) {
    ++*static_cast<int*>(context);
    return 1;
  };
  EXPECT_EQ(api().EnumAvailableDevice(&calls, count), 1);
  EXPECT_EQ(calls, 0);
  std::int32_t first = 0;
  EXPECT_EQ(api().GetFirstAvailableDevice(&first), 0);
  EXPECT_EQ(api().EnumAvailableDevice(&calls, nullptr), 0);
}

class Timeouts : public EmulatorTest {};

TEST_F(Timeouts, PerDeviceSecondsWithDefault) {
  std::uint32_t seconds = 0;
  ASSERT_EQ(api().DeviceTimeOutGet(1, &seconds), 1);
  EXPECT_EQ(seconds, 15u);
  ASSERT_EQ(api().DeviceTimeOutSet(1, 30), 1);
  ASSERT_EQ(api().DeviceTimeOutGet(1, &seconds), 1);
  EXPECT_EQ(seconds, 30u);
  ASSERT_EQ(api().DeviceTimeOutSet(1, 0), 1);
  ASSERT_EQ(api().DeviceTimeOutGet(1, &seconds), 1);
  EXPECT_EQ(seconds, 15u);
  EXPECT_EQ(api().DeviceTimeOutSet(7, 30), 0);
  EXPECT_EQ(api().DeviceTimeOutGet(1, nullptr), 0);
}

TEST_F(Timeouts, MoreThanAnHourIsRefusedAndChangesNothing) {
  ASSERT_EQ(api().DeviceTimeOutSet(1, 3600), 1);
  for (std::uint32_t bad : {3601u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    errno = 0;
    EXPECT_EQ(api().DeviceTimeOutSet(1, bad), 0) << bad;
    EXPECT_EQ(errno, EINVAL) << bad;
  }
  std::uint32_t seconds = 0;
  ASSERT_EQ(api().DeviceTimeOutGet(1, &seconds), 1);
  EXPECT_EQ(seconds, 3600u);
}

TEST_F(Timeouts, InjectedEnumerationAndConnectFailures) {
  control("fail enum any 1");
  control("fail connect 1 2");
  int calls = 0;
  auto count = [](void* context, std::int32_t) {
    ++*static_cast<int*>(context);
    return 1;
  };
  errno = 0;
  EXPECT_EQ(api().EnumAvailableDevice(&calls, count), 0);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(api().EnumAvailableDevice(&calls, count), 1);
  EXPECT_EQ(api().ConnectToDevice(1), 1);
  EXPECT_EQ(api().ConnectToDevice(1), 0);
  EXPECT_EQ(api().ConnectToDevice(1), 1);
}

TEST_F(Timeouts, BadControlCommandsAreRefused) {
  auto fn = reinterpret_cast<int (*)(const char*, char*, std::uint32_t)>(bridge().symbol("NvEmu_Control"));
  char reply[256];
  for (const char* bad : {"", "frobnicate", "attach", "attach 42", "fail nothing 1 1", "fail getdata 1 0",
                          "paper 1 -3", "cover 1 ajar", "add 0x1FFFF 1 X", "add 1 1 ../../etc", "add 1 1 D9XEMU00001", "sense 1 read.0x1FF 5 0"}) {
    EXPECT_EQ(fn(bad, reply, sizeof reply), 0) << bad;
  }
  EXPECT_EQ(fn("list", nullptr, 0), 1);
  EXPECT_EQ(fn(nullptr, reply, sizeof reply), 0);
}

TEST(BusRegistry, PublishedAndRestored) {
  platform::testing::TempMachineRoot temp;
  {
    Bus bus(StateFolder::at(temp.directory() / "devices"));
    bus.set_change_listener([&](const std::vector<DeviceInfo>& devices) { publish_bus(temp.root(), devices); });
    bus.add_device(DeviceConfig{});
    bus.add_device(DeviceConfig{kDune9xVendorId, kDune9xProductId, "SECOND01", false});
    bus.detach(2);
  }
  const auto stored = load_bus(temp.root());
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].config.serial, kDefaultSerial);
  EXPECT_TRUE(stored[0].attached);
  EXPECT_FALSE(stored[1].attached);
  EXPECT_EQ(stored[1].interface_path, interface_path(stored[1].config, 2));

  Bus restored(StateFolder::at(temp.directory() / "devices"));
  restore_bus(temp.root(), restored);
  const auto devices = restored.devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[1].config.serial, "SECOND01");
  EXPECT_FALSE(devices[1].attached);
  EXPECT_EQ(devices[0].generation, 2u);  // a restart is a new power-up
}

TEST(BusCalls, CallsOfAnotherProcessInTheMiddleOfACommandAreCounted) {
  platform::testing::TempMachineRoot temp;
  Bus bus(StateFolder::at(temp.directory() / "devices"));
  bus.add_device(DeviceConfig{});
  ASSERT_TRUE(bus.connect(100, 1).ok);
  ASSERT_TRUE(bus.connect(200, 1).ok);
  const auto cdb = inquiry_cdb(36);
  std::vector<std::uint8_t> data(36), word(4);
  ASSERT_TRUE(bus.set_data(100, 1, 0, cdb).ok);
  ASSERT_TRUE(bus.get_data(100, 1, 0, data).ok);
  ASSERT_TRUE(bus.get_data(200, 1, 1, word).ok);  // another process takes the status word
  ASSERT_TRUE(bus.set_data(200, 1, 0, cdb).ok);    // idle again: its own command is fine
  ASSERT_TRUE(bus.get_data(200, 1, 1, word).ok);
  const std::string state = bus.control("state 1");
  EXPECT_NE(state.find("interleaved_calls=1\n"), std::string::npos) << state;
}

// A change the machine cannot record (its database locked) is refused and
// changes nothing: a command in flight goes on after a refused unplug, a
// refused add leaves no device behind, a refused plug keeps the generation.
TEST(BusChanges, ChangesTheMachineCannotRecordChangeNothing) {
  platform::testing::TempMachineRoot temp;
  Bus bus(StateFolder::at(temp.directory() / "devices"));
  bus.add_device(DeviceConfig{});
  bool refuse = false;
  bus.set_change_listener([&](const std::vector<DeviceInfo>&) {
    if (refuse) throw std::runtime_error("database locked");
  });
  ASSERT_TRUE(bus.connect(100, 1).ok);
  const auto cdb = inquiry_cdb(36);
  std::vector<std::uint8_t> data(36);
  ASSERT_TRUE(bus.set_data(100, 1, 0, cdb).ok);  // a command in flight

  refuse = true;
  EXPECT_THROW(bus.detach(1), ChangeNotRecorded);
  EXPECT_TRUE(bus.get_data(100, 1, 0, data).ok) << "the command in flight was cut by a refused unplug";
  EXPECT_TRUE(bus.devices()[0].attached);
  EXPECT_THROW(bus.add_device(DeviceConfig{0xE7A2, 0x04DD, "SECOND01", false}), ChangeNotRecorded);
  EXPECT_EQ(bus.devices().size(), 1u) << "a refused add left its device on the bus";

  refuse = false;
  ASSERT_TRUE(bus.detach(1));
  const std::uint32_t generation = bus.devices()[0].generation;
  refuse = true;
  EXPECT_THROW(bus.attach(1), ChangeNotRecorded);
  EXPECT_FALSE(bus.devices()[0].attached);
  EXPECT_EQ(bus.devices()[0].generation, generation);

  refuse = false;
  EXPECT_EQ(bus.add_device(DeviceConfig{0xE7A2, 0x04DD, "SECOND01", false}), 2) << "a retry adds it";
  EXPECT_TRUE(bus.attach(1));
  EXPECT_EQ(bus.devices()[0].generation, generation + 1);
}

// The machine records a change while the bus goes on: a command in flight,
// a button press and a listing are served while the recording waits on the
// machine (a database another process holds), and a refused recording
// leaves the device and the command as they were. Each change is announced
// once the bus took it, with the list recorded.
TEST(BusChanges, RecordingAChangeNeverHoldsUpTheBus) {
  platform::testing::TempMachineRoot temp;
  Bus bus(StateFolder::at(temp.directory() / "devices"));
  bus.add_device(DeviceConfig{});
  std::mutex mutex;
  std::condition_variable cv;
  bool recording = false, released = false, refuse = false, told_back = false;
  std::vector<std::vector<DeviceInfo>> announced;
  bus.set_change_listener(
      [&](const std::vector<DeviceInfo>&) {
        std::unique_lock lock(mutex);
        if (!refuse) return;
        // The bus as it stays, told again after the refusal: refused too.
        if (std::exchange(told_back, false)) throw std::runtime_error("database is locked");
        recording = true;
        cv.notify_all();
        // Bounded: a bus held up by the recording shows as a late release.
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; }))
            << "the bus waited for the machine";
        recording = released = false;
        told_back = true;
        throw std::runtime_error("database is locked");
      },
      [&] { announced.push_back(bus.devices()); });
  announced.clear();
  refuse = true;
  ASSERT_TRUE(bus.connect(100, 1).ok);
  const auto cdb = inquiry_cdb(36);
  std::vector<std::uint8_t> data(36);
  ASSERT_TRUE(bus.set_data(100, 1, 0, cdb).ok);  // a command in flight

  struct Change {
    const char* name;
    std::function<void()> make;
  };
  for (const Change& change : {Change{"detach", [&] { bus.detach(1); }},
                               Change{"add", [&] { bus.add_device(DeviceConfig{0xE7A2, 0x04DD, "SECOND01", false}); }}}) {
    SCOPED_TRACE(change.name);
    std::thread changing([&] { EXPECT_THROW(change.make(), ChangeNotRecorded); });
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return recording; }));
    }
    std::vector<std::int32_t> handles;
    EXPECT_TRUE(bus.enumerate(handles).ok);
    EXPECT_EQ(handles, std::vector<std::int32_t>{1});
    EXPECT_EQ(bus.control("button 1 0"), "ok\n");
    {
      std::lock_guard lock(mutex);
      released = true;
      cv.notify_all();
    }
    changing.join();
  }
  EXPECT_TRUE(bus.get_data(100, 1, 0, data).ok) << "the command in flight was cut by a refused change";
  ASSERT_EQ(bus.devices().size(), 1u);
  EXPECT_TRUE(bus.devices()[0].attached);
  EXPECT_TRUE(announced.empty()) << "a refused change was announced";

  refuse = false;
  ASSERT_TRUE(bus.detach(1));
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_FALSE(announced[0][0].attached);
}

TEST(BusRegistry, DefaultConfigurationIsOneDune9x) {
  platform::testing::TempMachineRoot temp;
  Bus bus(StateFolder::at(temp.directory() / "devices"));
  restore_bus(temp.root(), bus);
  const auto devices = bus.devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].config.vendor_id, 0xE7A2);
  EXPECT_EQ(devices[0].config.product_id, 0x04DD);
  EXPECT_EQ(devices[0].config.serial, "D9XEMU00001");
  EXPECT_TRUE(devices[0].attached);
}

}  // namespace
}  // namespace emulator::testing
