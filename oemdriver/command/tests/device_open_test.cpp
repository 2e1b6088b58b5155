// Enumerating and opening devices on the emulated bus: the records, the
// identity checks with their one re-enumeration, the device lock, buttons,
// and a bridge library that is missing or lacks an entry point.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>

#include "emulator/install/bridge_install.h"
#include "oemdriver/command/tests/command_device_fixture.h"
#include "oemdriver/transport/device_silence.h"

namespace oem::testing {
namespace {

class DeviceOpen : public CommandDeviceTest {};

TEST_F(DeviceOpen, EnumerationFillsTheRecord) {
  const auto records = CAsicIO::GetDeviceList(ShortTimings());
  ASSERT_EQ(records.size(), 1u);
  const FullDeviceRecord& record = records[0];
  EXPECT_EQ(record.Handle(), 1);
  EXPECT_EQ(record.Kind(), kDeviceKindUsb);
  EXPECT_EQ(record.VendorId(), 0xE7A2);
  EXPECT_EQ(record.ProductId(), 0x04DD);
  EXPECT_EQ(record.Serial(), emulator::kDefaultSerial);
  EXPECT_EQ(record.LockName(), "Global\\TRDrv2006ACCESSA");
  EXPECT_FALSE(record.VendorText().empty());
  EXPECT_NE(record.VendorText().back(), ' ');
  EXPECT_FALSE(record.ProductText().empty());
  EXPECT_EQ(State("sense_pending"), "0");
}

TEST_F(DeviceOpen, OpensAndChecksTheDevice) {
  auto io = OpenDevice();
  EXPECT_EQ(io->InterfaceText(0), "USB");
  EXPECT_EQ(io->InterfaceText(1), "USB ");
  EXPECT_TRUE(io->HasLockEvent());
  EXPECT_EQ(io->DeviceHandle(), 1);
  EXPECT_EQ(CAsicIO::LastOpenedDeviceHandle(), 1);
  EXPECT_TRUE(io->CheckDevice());
  ASSERT_TRUE(io->IoLockStart());
  EXPECT_TRUE(io->LockHeld());
  io->IoLockEnd();
  io->TerminateDevice();
  EXPECT_FALSE(io->Transport().IsLoaded());
  EXPECT_FALSE(io->HasLockEvent());
  // The lock step opens it again from the stored record.
  ASSERT_TRUE(io->IoLockStart()) << io->GetErrorCode();
  EXPECT_TRUE(io->Transport().IsLoaded());
  io->IoLockEnd();
}

// A device whose call ran into a long time-out is opened again by the next
// lock step: while it stays stalled, the reopening asks it once, waits no
// longer than the short probe time-out, and no search follows; the device's
// own time-out is kept. The short time-out's setting may stall as well: then
// it is what goes unanswered, and it is no verdict on the device: the next
// reopening asks afresh, as briefly. Once the device answers again, the next
// lock step reopens it at once and the silence ends, whatever earlier asks
// still wait for.
TEST_F(DeviceOpen, ASilentDeviceIsAskedAgainBrieflyAndUsedOnceItAnswers) {
  struct Case {
    const char* what;
    bool setting_stalls;
  };
  constexpr std::uint32_t kLongTimeOut = 40;
  for (const Case& c : {Case{"the time-out setting answers", false}, Case{"the time-out setting stalls", true}}) {
    SCOPED_TRACE(c.what);
    auto io = OpenDevice();
    ASSERT_TRUE(io->Transport().DeviceTimeOutSet(1, kLongTimeOut));
    std::vector<std::string> kinds = {"setdata", "getdata", "status", "info", "memread", "ids", "connect", "available"};
    if (c.setting_stalls) kinds.push_back("timeout");
    for (const std::string& kind : kinds) Control("hang " + kind + " 1 1 1000");
    bool ok = true;
    std::thread exchange([&] {
      std::array<std::uint8_t, 128> buffer{};
      ok = io->Read10Plain(buffer.data(), 128, 0x69);
    });
    Control("wait-blocked 1 10000");
    Control("expire 1");
    exchange.join();
    EXPECT_FALSE(ok);
    ASSERT_TRUE(io->Transport().DeviceSilent(1));
    const int hung = std::stoi(State("hung_calls"));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(io->IoLockStart());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kLongTimeOut / 2))
        << "waited out the long time-out";
    EXPECT_EQ(io->GetErrorCode(), kErrorSystem);
    EXPECT_EQ(std::stoi(State("hung_calls")), hung + 1) << "the stalled device is asked once";
    EXPECT_TRUE(io->Transport().DeviceSilent(1));
    if (c.setting_stalls) {
      // The setting still waits in the device: a further reopening asks
      // afresh, and fails as briefly while the device stays stalled.
      EXPECT_EQ(State("blocked_calls"), "1");
      const auto again = std::chrono::steady_clock::now();
      EXPECT_FALSE(io->IoLockStart());
      EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(kLongTimeOut / 2))
          << "waited out the long time-out";
      EXPECT_EQ(std::stoi(State("hung_calls")), hung + 2) << "the stalled device is asked afresh";
      EXPECT_EQ(State("blocked_calls"), "2");
    }
    EXPECT_EQ(State("timeout"), std::to_string(kLongTimeOut)) << "the device keeps its time-out";

    // The device answers again; the settings it stalled still wait in it.
    Control("clear-faults");
    ASSERT_TRUE(io->IoLockStart()) << io->GetErrorCode();
    EXPECT_FALSE(io->Transport().DeviceSilent(1));
    std::array<std::uint8_t, 128> nvm{};
    EXPECT_TRUE(io->Read10Plain(nvm.data(), 128, 0x69));
    io->IoLockEnd();
    if (c.setting_stalls) {
      EXPECT_EQ(State("blocked_calls"), "2") << "reopened only once they ended";
      Control("expire 1");
      for (const auto expired = std::chrono::steady_clock::now(); device_silence::Asking(1) != 0;) {
        ASSERT_LT(std::chrono::steady_clock::now() - expired, std::chrono::seconds(30));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    EXPECT_EQ(State("timeout"), std::to_string(kLongTimeOut));
  }
}

TEST_F(DeviceOpen, SerialMismatchIsNotFound) {
  FullDeviceRecord record = FindDevice();
  record.SetSerial("ZZ");
  CAsicIO io;
  io.SetTimings(ShortTimings());
  EXPECT_FALSE(io.InitializeDevice(record));
  EXPECT_EQ(io.GetErrorCode(), kErrorNotFindScanner);
  EXPECT_FALSE(io.HasLockEvent());
}

// A record without a serial number opens the device it names, which then
// goes by its own serial (its feed stop is named by it).
TEST_F(DeviceOpen, ARecordWithoutASerialTakesTheDevicesOwn) {
  FullDeviceRecord record = FindDevice();
  record.SetSerial("");
  CAsicIO io;
  io.SetTimings(ShortTimings());
  ASSERT_TRUE(io.InitializeDevice(record));
  EXPECT_EQ(io.DeviceRecord().Serial(), emulator::kDefaultSerial);
}

TEST_F(DeviceOpen, FactoryGivesAnOpenedObjectOrNone) {
  FullDeviceRecord record = FindDevice();
  auto io = CreateAsicIO(record, ShortTimings());
  ASSERT_NE(io, nullptr);
  EXPECT_TRUE(io->HasLockEvent());
  std::array<std::uint8_t, 128> buffer{};
  EXPECT_TRUE(io->Read10Plain(buffer.data(), 128, 0x69));
  record.SetSerial("ZZ");
  EXPECT_EQ(CreateAsicIO(record, ShortTimings()), nullptr);
}

TEST_F(DeviceOpen, IdMismatchWithoutAnyMatchIsNotFound) {
  FullDeviceRecord record = FindDevice();
  record.SetProductId(0x1234);
  CAsicIO io;
  io.SetTimings(ShortTimings());
  EXPECT_FALSE(io.InitializeDevice(record));
  EXPECT_EQ(io.GetErrorCode(), kErrorNotFindScanner);
}

TEST_F(DeviceOpen, LockHeldElsewhereForTheWaitIsASystemError) {
  const FullDeviceRecord record = FindDevice();
  // Another holder of the device's lock for longer than the wait.
  auto other = platform::Event::open("Global\\TRDrv2006ACCESSA");
  if (!other.ok()) other = platform::Event::create(platform::EventReset::kAuto, true, "Global\\TRDrv2006ACCESSA",
                                                   platform::ObjectFlags::kLockObject);
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(other.object.wait(0), platform::kWaitObject0);
  CAsicIO io;
  io.SetTimings(ShortTimings());
  EXPECT_FALSE(io.InitializeDevice(record));
  EXPECT_EQ(io.GetErrorCode(), kErrorSystem);
  other.object.set();
  EXPECT_TRUE(io.InitializeDevice(record)) << io.GetErrorCode();
}

TEST_F(DeviceOpen, SecondObjectWaitsForTheLockAndReportsBusy) {
  auto first = OpenDevice();
  auto second = OpenDevice();
  ASSERT_TRUE(first->IoLockStart());
  second->SetErrorCode(kErrorNone);
  EXPECT_EQ(second->IoLockStart().code, kErrorDriverBusy);
  EXPECT_EQ(second->GetErrorCode(), kErrorNone) << "a busy start leaves the object's word alone";
  EXPECT_FALSE(second->LockHeld());
  first->IoLockEnd();
  EXPECT_TRUE(second->IoLockStart());
  second->IoLockEnd();
}

TEST_F(DeviceOpen, ButtonRecordUnderTheLock) {
  auto io = OpenDevice();
  Control("button 1 2");
  ButtonRecord record{};
  ASSERT_TRUE(io->GetButtonStatus(record));
  EXPECT_NE(record[0], 0);
  EXPECT_EQ(record[1], 2);
  EXPECT_FALSE(io->LockHeld());
  // The press was taken by the read.
  ASSERT_TRUE(io->GetButtonStatus(record));
  EXPECT_EQ(record[0], 0);
  // A caller holding the lock keeps it.
  ASSERT_TRUE(io->IoLockStart());
  ASSERT_TRUE(io->GetButtonStatus(record));
  EXPECT_TRUE(io->LockHeld());
  io->IoLockEnd();
}

TEST_F(DeviceOpen, HooksOfOtherTransportsAnswerFixedResults) {
  CAsicIO io;
  std::array<std::uint8_t, 20> buffer{};
  struct Case {
    TransportHook hook;
    std::int32_t result;
    bool zeroed;
  };
  const Case cases[] = {
      {TransportHook::k23, 1, true},  {TransportHook::k24, 0, false}, {TransportHook::k25, 1, true},
      {TransportHook::k26, 0, false}, {TransportHook::k27, 0, false}, {TransportHook::k28, 0, false},
      {TransportHook::k29, 0, false}, {TransportHook::k30, 1, true},  {TransportHook::k31, 0, false},
      {TransportHook::k32, 1, false}, {TransportHook::k33, 1, true},
  };
  for (const Case& c : cases) {
    buffer.fill(0x5A);
    EXPECT_EQ(io.CallTransportHook(c.hook, {buffer.data(), 16}), c.result) << static_cast<int>(c.hook);
    EXPECT_EQ(buffer[0], c.zeroed ? 0 : 0x5A) << static_cast<int>(c.hook);
    EXPECT_EQ(buffer[16], 0x5A) << static_cast<int>(c.hook);
  }
  std::array<std::uint8_t, 4> data{1, 2, 3, 4};
  EXPECT_TRUE(io.SecondarySend(0x43, 4, data.data()));
}

// Two scanners and one of another product: each gets its own lock name,
// and the other product is enumerated but never listed.
class TwoScanners : public CommandDeviceTest {
  void AddDevices(emulator::Bus& bus) override {
    bus.add_device(emulator::DeviceConfig{});
    emulator::DeviceConfig second;
    second.serial = "D9XEMU00002";
    bus.add_device(second);
    emulator::DeviceConfig other;
    other.product_id = 0x0999;
    other.serial = "OTHER0001";
    bus.add_device(other);
  }
};

TEST_F(TwoScanners, EachHasItsLockAndAMovedDeviceIsFoundAgain) {
  const auto records = CAsicIO::GetDeviceList(ShortTimings());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].LockName(), "Global\\TRDrv2006ACCESSA");
  EXPECT_EQ(records[1].LockName(), "Global\\TRDrv2006ACCESSB");
  EXPECT_EQ(records[1].Serial(), "D9XEMU00002");

  // The second scanner's record with the first one's handle: the identity
  // check fails, the re-enumeration finds it under its own handle.
  FullDeviceRecord moved = records[1];
  moved.SetHandle(1);
  moved.SetLockName(records[0].LockName());
  CAsicIO io;
  io.SetTimings(ShortTimings());
  ASSERT_TRUE(io.InitializeDevice(moved)) << io.GetErrorCode();
  EXPECT_EQ(io.DeviceHandle(), 2);
  EXPECT_EQ(io.DeviceRecord().LockName(), "Global\\TRDrv2006ACCESSB");
}

// A device that answers its ids but no command block never enters the list.
class MuteScanner : public CommandDeviceTest {
  void AddDevices(emulator::Bus& bus) override {
    emulator::DeviceConfig mute;
    mute.mute = true;
    bus.add_device(mute);
  }
};

TEST_F(MuteScanner, LeftOutOfTheList) { EXPECT_TRUE(CAsicIO::GetDeviceList(ShortTimings()).empty()); }

class NoBridge : public CommandDeviceTest {
  std::filesystem::path BridgeLibrary() const override { return {}; }
};

TEST_F(NoBridge, NoDeviceAndOpeningFailsCleanly) {
  EXPECT_TRUE(CAsicIO::GetDeviceList(ShortTimings()).empty());
  FullDeviceRecord record;
  record.SetKind(kDeviceKindUsb);
  record.SetHandle(1);
  record.SetVendorId(kDune9xVendorId);
  record.SetProductId(kDune9xProductId);
  record.SetLockName(LockNameForHandle(1));
  CAsicIO io;
  io.SetTimings(ShortTimings());
  EXPECT_FALSE(io.Transport().IsLoaded());
  EXPECT_FALSE(io.InitializeDevice(record));
  EXPECT_EQ(io.GetErrorCode(), kErrorNotFindScanner);
  std::array<std::uint8_t, 128> buffer{};
  EXPECT_FALSE(io.Read10Plain(buffer.data(), 128, 0x69));
  EXPECT_EQ(io.GetErrorCode(), kErrorSystem);
  EXPECT_FALSE(io.ImageRead(buffer.data(), 128, 0x69, 0x0A0D, 0));
  EXPECT_EQ(io.GetErrorCode(), kErrorSystem);
  EXPECT_FALSE(io.IoLockStart());
}

class BridgeWithoutMemoryWrite : public CommandDeviceTest {
  std::filesystem::path BridgeLibrary() const override { return emulator::built_bridge_missing_export_library(); }
};

TEST_F(BridgeWithoutMemoryWrite, BindingFailsAndNothingCrashes) {
  CAsicIO io;
  EXPECT_TRUE(io.Transport().IsLoaded());
  EXPECT_FALSE(io.Transport().HasRequiredEntryPoints());
  // Calls whose own entry point is there still reach the bridge.
  const auto records = CAsicIO::GetDeviceList(ShortTimings());
  ASSERT_EQ(records.size(), 1u);
  io.SetTimings(ShortTimings());
  EXPECT_TRUE(io.InitializeDevice(records[0])) << io.GetErrorCode();
}

}  // namespace
}  // namespace oem::testing
