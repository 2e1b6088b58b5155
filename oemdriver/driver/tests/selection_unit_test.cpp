// The device list exports and initialisation without a device: supported
// models, names that do not fit, selection before a list exists, and the
// refusals while a scan job runs.
#include <cstring>
#include <thread>

#include "oemdriver/driver/driver_api.h"
#include "oemdriver/driver/tests/driver_test_support.h"

namespace oem::testing {
namespace {

// Drives the device list, selection, initialisation and termination exports on driver state that
// has no real scanner behind it. Tests that need a current device install a scripted one, which
// records its exchanges, so a refusal can be shown to happen before any traffic. The job flag is
// set by hand to stand for a running scan and is cleared again at the end of the test.
class SelectionUnit : public DriverTest {};

// Relies on a terminating zero inside the record, since the text is read as a C string from its
// first byte.
std::string DeviceString(const api::DeviceRecordBytes& record) {
  return std::string(reinterpret_cast<const char*>(record.data()));
}

TEST_F(SelectionUnit, SupportedModelsAndOtherModes) {
  std::vector<api::DeviceRecordBytes> records;
  ASSERT_EQ(api::GetDeviceList(records, 1), 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(DeviceString(records[0]), "usb:0xE7A2:0x04DD");
  // The ids are stored low byte first: vendor 0xE7A2 as A2 E7, then product 0x04DD as DD 04.
  EXPECT_EQ(records[0][512], 0xA2);
  EXPECT_EQ(records[0][513], 0xE7);
  EXPECT_EQ(records[0][514], 0xDD);
  EXPECT_EQ(records[0][515], 0x04);
  EXPECT_EQ(records[0][640], 1);
  EXPECT_EQ(records[0][256], 0);  // no vendor text for a model
  for (std::uint32_t mode : {2u, 3u, 0xFFFFFFFFu}) {
    // The vector still holds the model from the first call, so the empty result also proves that
    // old entries are removed.
    EXPECT_EQ(api::GetDeviceList(records, mode), 1) << mode;
    EXPECT_TRUE(records.empty()) << mode;
  }
}

TEST_F(SelectionUnit, SelectBeforeTheListRemembersTheName) {
  EXPECT_EQ(api::SelectDevice("usb:0xE7A2:0x04DD:AB12"), 1);
  EXPECT_EQ(Driver().target_name, "usb:0xE7A2:0x04DD:AB12");
  EXPECT_EQ(Driver().current_io, nullptr);
}

TEST_F(SelectionUnit, NamesThatDoNotFitOrAreMissingAreRefused) {
  struct Case {
    std::string name;
    int result;
  };
  // 255 characters plus the terminator fill 256 bytes; one more is refused. The odd ids would
  // match the real device if cut to 16 bits: 0x1E7A2 becomes 0xE7A2, and so does -0x185E (0x10000
  // - 0x185E).
  const Case cases[] = {{std::string(255, 'x'), 1},
                        {std::string(256, 'x'), 0},
                        {std::string(5000, 'x'), 0},
                        {"usb:0x1E7A2:0x104DD:D9XEMU00001", 0},
                        {"usb:-0x185E:0x04DD:D9XEMU00001", 0},
                        {"usb:0xE7A2:0x04DD:D9XEMU00001", 1}};
  for (const Case& c : cases) {
    // Status and name are reset for each case, so a refusal left over from the previous name
    // cannot satisfy the checks.
    Driver().SetStatus({});
    Driver().target_name = "before";
    EXPECT_EQ(api::SelectDevice(c.name.c_str()), c.result) << c.name.size();
    if (c.result == 0) {
      EXPECT_EQ(Driver().Status(), (StatusPair{151, 2005}));
      EXPECT_EQ(Driver().target_name, "before");
    }
  }
  EXPECT_EQ(api::SelectDevice(nullptr), 0);
}

TEST_F(SelectionUnit, InitializeDriverClearsTheStatusAndCalibrationFlags) {
  Driver().SetStatus({150, 2000});
  Driver().SetMessage({187, 3101});
  Driver().CalibrationDone = true;
  Driver().CalibrationPollStarted = true;
  EXPECT_EQ(api::InitializeDriver(), 1);
  EXPECT_EQ(Driver().Status(), (StatusPair{}));
  EXPECT_EQ(Driver().Message(), (MessagePair{}));
  EXPECT_FALSE(Driver().CalibrationDone);
  EXPECT_FALSE(Driver().CalibrationPollStarted);
  EXPECT_EQ(api::TerminateDriver(), 1);
}

TEST_F(SelectionUnit, NothingIsRebuiltOrResetUnderARunningJob) {
  ScriptedIo& io = InstallScriptedDevice();
  FullDeviceRecord other;
  other.SetKind(kDeviceKindUsb);
  other.SetVendorId(1);
  other.SetProductId(2);
  // A second entry makes "usb:1:2" a device that is really in the list, so the refusal below is
  // due to the job and not to an unknown name.
  Driver().device_list->Append(std::make_unique<ScriptedIo>(), CreateDuneskipper9X(), other);
  IoObject* current = Driver().current_io;
  Driver().APjobWorking = true;
  Driver().SetMessage({187, 3101});
  EXPECT_EQ(api::InitializeDriver(), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{150, 2000}));
  // A refused initialisation reports its own status but keeps the pending message, which a
  // successful one clears.
  EXPECT_EQ(Driver().Message(), (MessagePair{187, 3101}));
  EXPECT_EQ(api::InitializeScanner(), 0);
  // Another device of the list: refused too.
  EXPECT_EQ(api::SelectDevice("usb:1:2"), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{150, 2000}));
  EXPECT_EQ(Driver().current_io, current);
  EXPECT_EQ(Driver().device_list->Count(), 2u);
  EXPECT_TRUE(io.exchanges.empty());
  // Selecting the current device changes nothing and is fine.
  EXPECT_EQ(api::SelectDevice(""), 1);
  Driver().APjobWorking = false;
}

TEST_F(SelectionUnit, TerminateLeavesNoCurrentObjects) {
  InstallScriptedDevice();
  EXPECT_EQ(api::TerminateDriver(), 1);
  EXPECT_EQ(Driver().current_io, nullptr);
  EXPECT_EQ(Driver().current_model, nullptr);
  EXPECT_FALSE(Driver().device_list);
}

}  // namespace
}  // namespace oem::testing

namespace oem::testing {
namespace {

TEST(AttachCounter, LoadingTheLibraryCountsOneAttach) {
  // This program carries the library's load hook: it ran once, before main.
  EXPECT_EQ(Driver().AttachCounter.load(), 1);
  // Each thread attaches before it detaches, so the count made at load keeps it from reaching 0 in
  // between. After 4 x 1000 balanced pairs it must be 1 again; a lost update would shift it.
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([] {
      for (int n = 0; n < 1000; ++n) {
        api::ProcessAttach();
        api::ProcessDetach();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(Driver().AttachCounter.load(), 1);
}

}  // namespace
}  // namespace oem::testing
