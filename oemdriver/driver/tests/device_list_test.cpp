// The device list and bringing a scanner up against the emulated scanner:
// enumeration into the list, selection, initialisation with its retries,
// device errors in the status pair, and devices unplugged between calls.
#include <cstring>

#include "emulator/core/bus.h"
#include "oemdriver/command/asic_io.h"
#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/driver_api.h"
#include "oemdriver/driver/tests/driver_test_support.h"
#include "oemdriver/transport/tests/bridge_device_fixture.h"

namespace oem::testing {
namespace {

// The bus set-up and the expected values share this serial, so a test can tell the second scanner
// from the default one by name, by record and by NVM contents.
constexpr const char* kSecondSerial = "D9XEMU00002";

// Builds a name from vendor id, product id and serial, such as usb:0xE7A2:0x04DD:D9XEMU00002.
// Tests compare it as text with the start of a list record, so the case and width of the hex
// digits matter.
std::string Dune9xName(const std::string& serial) { return "usb:0xE7A2:0x04DD:" + serial; }

// Reads from byte 0 up to the first NUL, so the name has to be terminated inside the record.
std::string DeviceString(const api::DeviceRecordBytes& record) {
  return std::string(reinterpret_cast<const char*>(record.data()));
}

class DriverDeviceTest : public BridgeDeviceTest {
 protected:
  void SetUp() override {
    BridgeDeviceTest::SetUp();
    ResetDriverState();
    // ResetDriverState puts io_timings back to its defaults, so the short waits have to be set
    // after it.
    Driver().io_timings.lock_wait_ms = 300;
    Driver().io_timings.info_poll_limit_ms = 300;
  }
  // Undoes SetUp in reverse: the driver's device list is gone and the log closed before the base
  // fixture is taken down.
  void TearDown() override {
    ResetDriverState();
    CloseDebugLog();
    BridgeDeviceTest::TearDown();
  }

  // A failed ASSERT ends only this helper, not the test that called it, so a test can run on
  // without a current device.
  void BringUp() {
    ASSERT_EQ(api::InitializeDriver(), 1);
    ASSERT_EQ(api::InitializeScanner(), 1) << Driver().Status().error_code;
    Driver().io_timings.lock_wait_ms = 300;
  }
  // Needs a current device, as it dereferences current_io. The cast to a reference throws
  // std::bad_cast if the object is of another type.
  CAsicIO& CurrentAsic() { return dynamic_cast<CAsicIO&>(*Driver().current_io); }
  std::int32_t CurrentHandle() { return CurrentAsic().DeviceHandle(); }
};

// Two scanners of this model, one of another product and one that answers
// only its ids.
class SeveralDevices : public DriverDeviceTest {
 protected:
  // The order of adding matters: the tests expect the first two devices under handles 1 and 2 and
  // name them by these numbers in Control commands.
  void AddDevices(emulator::Bus& bus) override {
    bus.add_device(emulator::DeviceConfig{});
    bus.add_device(emulator::DeviceConfig{.serial = kSecondSerial});
    bus.add_device(emulator::DeviceConfig{.product_id = 0x1234, .serial = "OTHER1"});
    bus.add_device(emulator::DeviceConfig{.serial = "MUTE1", .mute = true});
  }
};

class NoDevice : public DriverDeviceTest {
 protected:
  void AddDevices(emulator::Bus&) override {}
};

TEST_F(DriverDeviceTest, InitializeFindsTheScannerAndTerminateLeavesNothing) {
  BringUp();
  ASSERT_TRUE(Driver().HasCurrent());
  EXPECT_EQ(Driver().device_list->Count(), 1u);
  EXPECT_EQ(CurrentHandle(), 1);
  const DeviceNode& node = *Driver().device_list->Nodes().front();
  EXPECT_EQ(node.record.Serial(), emulator::kDefaultSerial);
  EXPECT_FALSE(node.record.ProductText().empty());
  // INQUIRY and NVM were read from the opened device.
  EXPECT_NE(Driver().device.inquiry[8], 0);
  // The serial stands at byte 46 of the NVM and is read up to its NUL. Comparing it shows which
  // device the cached NVM came from.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Driver().device.nvm.data()) + 46), emulator::kDefaultSerial);
  EXPECT_EQ(Driver().Status(), (StatusPair{}));
  EXPECT_FALSE(Driver().current_io->LockHeld());

  EXPECT_EQ(api::TerminateDriver(), 1);
  EXPECT_EQ(Driver().current_io, nullptr);
  EXPECT_EQ(Driver().current_model, nullptr);
  EXPECT_FALSE(Driver().device_list);
}

TEST_F(SeveralDevices, ListHoldsTheSupportedScannersThatAnswer) {
  BringUp();
  const auto& nodes = Driver().device_list->Nodes();
  // Four devices are on the bus. The one with product id 0x1234 and the mute one drop out, which
  // leaves two.
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]->record.Handle(), 1);
  // The last letter of the lock name follows the handle: A for 1, B for 2.
  EXPECT_EQ(nodes[0]->record.LockName(), "Global\\TRDrv2006ACCESSA");
  EXPECT_EQ(nodes[1]->record.Handle(), 2);
  EXPECT_EQ(nodes[1]->record.LockName(), "Global\\TRDrv2006ACCESSB");
  EXPECT_EQ(nodes[1]->record.Serial(), kSecondSerial);
  // Without a target the first device is current.
  EXPECT_EQ(CurrentHandle(), 1);

  std::vector<api::DeviceRecordBytes> records;
  ASSERT_EQ(api::GetDeviceList(records, 0), 1);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(DeviceString(records[0]), Dune9xName(emulator::kDefaultSerial));
  EXPECT_EQ(DeviceString(records[1]), Dune9xName(kSecondSerial));
  // The handed-out part stops before the lock name and handle.
  EXPECT_EQ(records[0].size(), 1024u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(records[1].data()) + 384), kSecondSerial);
  // Field by field: texts NUL-padded to their widths, the ids, the kind,
  // INQUIRY byte 62 at 644, and zeros everywhere else.
  for (const auto& record : records) {
    const auto text = [&](std::size_t at) { return std::string(reinterpret_cast<const char*>(record.data()) + at); };
    EXPECT_EQ(text(256), "KESTRELN");
    EXPECT_EQ(text(320), "DUNE9X");
    // The ids are stored low byte first: 0xA2 at 512 and 0xE7 at 513 give 0xE7A2. The shift binds
    // tighter than the OR, so no parentheses are needed.
    EXPECT_EQ(record[512] | record[513] << 8, 0xE7A2);
    EXPECT_EQ(record[514] | record[515] << 8, 0x04DD);
    EXPECT_EQ(record[640], 1);
    EXPECT_EQ(record[644], 0x44);
    struct Field {
      std::size_t at, width, used;
    };
    // Only the used bytes of a field may be non-zero, so the padding up to its width is checked as
    // well. The text at 256 uses 8 of 64 bytes: 256 to 263 are allowed, and 264 to 319 must be
    // zero.
    const Field fields[] = {{0, 256, text(0).size()},     {256, 64, 8},  {320, 64, 6},
                            {384, 128, text(384).size()}, {512, 4, 4},   {640, 1, 1},
                            {644, 1, 1}};
    std::vector<bool> allowed(record.size(), false);
    for (const Field& f : fields) std::fill_n(allowed.begin() + static_cast<std::ptrdiff_t>(f.at), f.used, true);
    for (std::size_t i = 0; i < record.size(); ++i) {
      if (!allowed[i]) {
        EXPECT_EQ(record[i], 0) << "byte " << i;
      }
    }
  }
}

// Without an initialised driver, GetDeviceList still finds both scanners, but leaves no list
// behind in the driver state and no sense data waiting on device 1.
TEST_F(SeveralDevices, TemporaryListWithoutInitialisation) {
  std::vector<api::DeviceRecordBytes> records;
  ASSERT_EQ(api::GetDeviceList(records, 0), 1);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(DeviceString(records[1]), Dune9xName(kSecondSerial));
  EXPECT_FALSE(Driver().device_list);
  EXPECT_EQ(State("sense_pending", 1), "0");
}

// The same empty result has two return values. With no list in the driver the call returns 0; once
// InitializeScanner has failed and left an empty list behind, it returns 1.
TEST_F(NoDevice, EmptyTemporaryListFailsButAnEmptyListSucceeds) {
  std::vector<api::DeviceRecordBytes> records;
  EXPECT_EQ(api::GetDeviceList(records, 0), 0);
  EXPECT_TRUE(records.empty());
  ASSERT_EQ(api::InitializeDriver(), 1);
  EXPECT_EQ(api::InitializeScanner(), 0);
  ASSERT_TRUE(Driver().device_list);
  EXPECT_EQ(api::GetDeviceList(records, 0), 1);
  EXPECT_TRUE(records.empty());
}

TEST_F(NoDevice, InitializeScannerTriesThreeTimesThenReportsNotFound) {
  EnableDebugLog(root());
  ASSERT_EQ(api::InitializeDriver(), 1);
  EXPECT_EQ(api::InitializeScanner(), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{129, 2019}));
  EXPECT_FALSE(Driver().HasCurrent());
  // A later call starts its retries afresh.
  EXPECT_EQ(api::InitializeScanner(), 0);
  ASSERT_EQ(api::TerminateDriver(), 1);
  const std::string log = ReadDebugLog(root());
  // Each try writes its own entry and exit line, so two calls of three tries give 6 of each.
  EXPECT_EQ(CountLines(log, "=> InitializeScanner"), 6u);
  EXPECT_EQ(CountLines(log, "<= InitializeScanner ret = 0"), 6u);
  EXPECT_EQ(CountLines(log, "<= FindScanner ret = 0"), 6u);
}

TEST_F(SeveralDevices, SelectDeviceCases) {
  BringUp();
  CallLog calls;
  // Attached only after BringUp, so the traffic of the initialisation is not in the log and an
  // empty log means that the selection sent nothing.
  calls.Attach(CurrentAsic().Transport());

  // The current device: nothing is sent.
  EXPECT_EQ(api::SelectDevice(Dune9xName(emulator::kDefaultSerial).c_str()), 1);
  EXPECT_EQ(api::SelectDevice(""), 1);
  EXPECT_TRUE(calls.calls().empty());
  EXPECT_EQ(CurrentHandle(), 1);

  // Another attached device: it becomes current and is opened.
  EXPECT_EQ(api::SelectDevice(Dune9xName(kSecondSerial).c_str()), 1);
  EXPECT_EQ(CurrentHandle(), 2);
  EXPECT_EQ(Driver().target_name, Dune9xName(kSecondSerial));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Driver().device.nvm.data()) + 46), kSecondSerial);

  // Not in the list: refused, the current device stays.
  const struct {
    // In order: a serial no device has, a device of another product, the mute device, and a name
    // that does not start with usb.
    const char* name;
  } missing[] = {{"usb:0xE7A2:0x04DD:NOPE"}, {"usb:0xE7A2:0x1234:OTHER1"}, {"usb:0xE7A2:0x04DD:MUTE1"}, {"scsi:a:b"}};
  for (const auto& c : missing) {
    // Cleared for each name, so the pair checked below comes from this call and not from the round
    // before.
    Driver().SetStatus({});
    EXPECT_EQ(api::SelectDevice(c.name), 0) << c.name;
    EXPECT_EQ(Driver().Status(), (StatusPair{129, 2019})) << c.name;
    EXPECT_EQ(CurrentHandle(), 2) << c.name;
  }
}

TEST_F(SeveralDevices, RememberedTargetIsFoundAgainAtEachInitialisation) {
  // Selected before any initialisation. The target has to survive both initialising calls in
  // BringUp, or the first device would become current instead.
  ASSERT_EQ(api::SelectDevice(Dune9xName(kSecondSerial).c_str()), 1);
  BringUp();
  EXPECT_EQ(CurrentHandle(), 2);
  ASSERT_EQ(api::InitializeScanner(), 1);
  EXPECT_EQ(CurrentHandle(), 2);
}

TEST_F(SeveralDevices, DeviceErrorSetsTheStatusPairAndALaterSuccessKeepsIt) {
  struct Case {
    const char* sense;
    StatusPair expected;
  };
  const Case cases[] = {
      {"sense 2 0x12 2 0", {164, 2009}},        // warming up
      {"sense 2 0x12 4 0x8001 5", {103, 3305}}, // jam with its location
      {"sense 2 0x12 4 0x6000", {178, 2007}},   // lamp
  };
  // Each round ends with the default scanner selected, so the next BringUp makes device 1 current
  // again, and selecting device 2 has to talk to it and meet the prepared sense data.
  for (const Case& c : cases) {
    BringUp();
    Control(c.sense);
    EXPECT_EQ(api::SelectDevice(Dune9xName(kSecondSerial).c_str()), 0) << c.sense;
    EXPECT_EQ(Driver().Status(), c.expected) << c.sense;
    EXPECT_FALSE(Driver().current_io->LockHeld());
    // Going back to the first scanner succeeds but does not clear the pair; the query below still
    // reports the failure of the other device.
    EXPECT_EQ(api::SelectDevice(Dune9xName(emulator::kDefaultSerial).c_str()), 1) << c.sense;
    EXPECT_EQ(Driver().Status(), c.expected) << c.sense;
    std::uint8_t status = 0;
    ASSERT_EQ(api::GetScannerStatus(&status), 1);
    EXPECT_EQ(status, c.expected.status);
    // The failed selection has already fetched the sense data, so none is left to disturb a later
    // command.
    EXPECT_EQ(State("sense_pending", 2), "0") << c.sense;
  }
  // The warm-up condition is resolved by the lamp, which is ready.
  BringUp();
  Control("sense 2 0x12 2 0");
  ASSERT_EQ(api::SelectDevice(Dune9xName(kSecondSerial).c_str()), 0);
  // Makes the first scanner current while the pair still holds the warm-up code 2009. The query
  // below then reads the lamp of the current device, finds it ready, clears the pair and returns
  // 0.
  ASSERT_EQ(api::SelectDevice(Dune9xName(emulator::kDefaultSerial).c_str()), 1);
  std::int32_t code = -1;
  ASSERT_EQ(api::GetLastStatusCode(&code), 1);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{}));
}

TEST_F(SeveralDevices, ReplugBetweenCallsReopens) {
  BringUp();
  // The device goes and comes back with no driver call in between, so the selection has to cope
  // with a device that was reattached after it was listed.
  Control("detach 2");
  Control("attach 2");
  EXPECT_EQ(api::SelectDevice(Dune9xName(kSecondSerial).c_str()), 1) << Driver().Status().error_code;
  EXPECT_EQ(CurrentHandle(), 2);
  EXPECT_TRUE(CurrentAsic().CheckDevice());
}

TEST_F(SeveralDevices, UnplugBetweenCallsFailsCleanly) {
  BringUp();
  Control("detach 2");
  EXPECT_EQ(api::SelectDevice(Dune9xName(kSecondSerial).c_str()), 0);
  const StatusPair status = Driver().Status();
  // Two outcomes are accepted: the device is not found (2019), or the exchange with it fails
  // (2023).
  EXPECT_TRUE(status == (StatusPair{129, 2019}) || status == (StatusPair{250, 2023})) << status.error_code;
  EXPECT_FALSE(Driver().current_io->LockHeld());
  // The remembered target is gone: initialisation says so, and the device
  // that is left can be selected.
  EXPECT_EQ(api::InitializeScanner(), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{129, 2019}));
  EXPECT_EQ(Driver().device_list->Count(), 1u);
  // One scanner is still listed, yet it does not become current by itself: a remembered target is
  // not replaced by the first device.
  EXPECT_FALSE(Driver().HasCurrent());
  EXPECT_EQ(api::SelectDevice(Dune9xName(emulator::kDefaultSerial).c_str()), 1);
  EXPECT_EQ(CurrentHandle(), 1);
}

TEST_F(DriverDeviceTest, UnplugUnderAStatusQueryFailsCleanly) {
  BringUp();
  // The warm-up code is what makes the query go to the device; other codes are returned as they
  // stand, without a read.
  Driver().SetStatusFromCode(kErrorWarmUp);
  Control("detach 1");
  std::int32_t code = 0;
  // The query returns 1 although the device is gone, because the return value only says that a
  // code was written. The failure is in the code.
  ASSERT_EQ(api::GetScannerStatusEx(&code), 1);
  EXPECT_TRUE(code == 2019 || code == 2023) << code;
  // A failed resolution stores its code in the pair and returns the same code, so the two must
  // agree.
  EXPECT_EQ(Driver().Status().error_code, code);
  Control("attach 1");
  // Set again because the failed query replaced the warm-up code with its own. Without this the
  // next query would repeat the old failure and never read the lamp.
  Driver().SetStatusFromCode(kErrorWarmUp);
  ASSERT_EQ(api::GetScannerStatusEx(&code), 1);
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace oem::testing
