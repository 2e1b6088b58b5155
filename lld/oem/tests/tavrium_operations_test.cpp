// The wrapper's operations on a loaded fake library: buttons, paper sensor,
// window, gamma, power, calibration, and unloading under a running call.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "lld/oem/tavrium_oem.h"
#include "lld/oem/tests/oem_fixture.h"

namespace lld {
namespace {

using testing::kDevicePath;
using testing::kProductId;
using testing::kVendorId;
using Strings = std::vector<std::string>;

class TavriumOperations : public testing::OemFixture {
 protected:
  // Loads the full fake with `script`.
  void Load(CTavriumOEM& oem, const std::string& script = "") {
    InstallLibrary(FAKE_OEM_FULL);
    RegisterDevice("AB12");
    WriteScript(script);
    ASSERT_TRUE(oem.LoadLLD(kDevicePath, "DUNE9X.DLL", kVendorId, kProductId, false, false));
    ASSERT_TRUE(oem.Initialize());
    TakeLog();
  }
};

TEST_F(TavriumOperations, ButtonRecordDecoding) {
  struct Case {
    const char* record;
    int buttonBefore;
    int button;
    bool longPress;
    int function;
    bool reset;
  };
  const Case cases[] = {
      {"0x00 0 0 0 0 0 9 0", 3, 3, false, 9, false},   // nothing pressed: left as it was
      {"0x82 0 4 0 0 0 2 0", 0, 4, false, 2, true},    // the first non-zero of the counted bytes
      {"0xC1 7 0 0 0 0 0 0", 0, 7, true, 0, true},     // bit 6: long press
      {"0x80 5 0 0 0 0 1 0", 2, 0, false, 1, true},    // count 0: no button
      {"0x83 0 0 0 0 0 0 0", -1, 0, false, 0, true},   // none non-zero: -1 becomes 0
      {"0x83 0 0 0 0 0 0 0", 6, 6, false, 0, true},    // ... any other value is left
      {"0xBF 0 0 0 0 8 0 0", 0, 8, false, 0, true},    // count capped at 5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    CTavriumOEM oem;
    Load(oem, std::string("PushButton ") + c.record + "\n");
    int button = c.buttonBefore;
    bool longPress = false;
    int function = -1;
    ASSERT_TRUE(oem.PollButtons(button, longPress, function));
    EXPECT_EQ(button, c.button);
    EXPECT_EQ(longPress, c.longPress);
    EXPECT_EQ(function, c.function);
    Strings log = TakeLog();
    EXPECT_EQ(Calls(log, "InitialButton").size(), 1u);  // buttons are set up on the first poll
    EXPECT_EQ(Calls(log, "ResetPushButton").size(), c.reset ? 2u : 1u);
    ASSERT_TRUE(oem.UnloadLLD(false));
  }
}

TEST_F(TavriumOperations, ButtonReadOfAGoneDeviceIsAConnectError) {
  CTavriumOEM oem;
  Load(oem, "ReadPushButton 0\nStatusCode 2023\n");
  int button = 0;
  bool longPress = false;
  int function = 0;
  EXPECT_FALSE(oem.PollButtons(button, longPress, function));
  EXPECT_EQ(oem.GetLastOEMError(), 2019);
  EXPECT_EQ(oem.GetLastLLDError(), LLD_ERR_CONNECT);
}

TEST_F(TavriumOperations, PaperPresentDebouncesAfterAJob) {
  CTavriumOEM oem;
  Load(oem, "ADFStatus 1\n");
  std::uint32_t now = 1000;
  oem.SetTickSource([&] { return now; });
  bool present = false;
  ASSERT_TRUE(oem.PollPaperPresent(present));
  EXPECT_TRUE(present);  // debounce off
  oem.SetDebounce(true, 1500);
  oem.MarkJobEnded(1500);
  ASSERT_TRUE(oem.PollPaperPresent(present));
  EXPECT_FALSE(present);  // the first poll after the job
  now += 1499;
  ASSERT_TRUE(oem.PollPaperPresent(present));
  EXPECT_FALSE(present);
  now += 1;
  ASSERT_TRUE(oem.PollPaperPresent(present));
  EXPECT_TRUE(present);
}

TEST_F(TavriumOperations, WindowGammaPowerAndCalibration) {
  CTavriumOEM oem;
  Load(oem, "DoCalibrationData 0 1\nStatusCode 0\nSendPowerOffTime 0\n");
  OEM_WindowDescription window{};
  window.scan_parameter.ScanMethod = 0;
  window.scan_parameter.byBackgroundLines = 12;
  ASSERT_TRUE(oem.SetWindow(window));
  window.scan_parameter.ScanMethod = 1;
  ASSERT_TRUE(oem.SetWindow(window));
  std::uint8_t table[256] = {};
  ASSERT_TRUE(oem.SendGammaTables(table, table, table, 256, false));
  ASSERT_TRUE(oem.SendPowerSavingTime(15));
  EXPECT_TRUE(oem.DoCalibration());  // 0 with no error: the status query calibrated
  EXPECT_TRUE(oem.DoCalibration());
  EXPECT_FALSE(oem.SendPowerOffTime(240));
  EXPECT_EQ(oem.GetLastLLDError(), LLD_ERR_GENERIC);  // failed with "no error": still a failure
  EXPECT_EQ(TakeLog(), (Strings{"SetScanParameter method=0 background=0", "SetScanParameter method=1 background=12",
                                "SetGammaTable 0x01 256", "SetGammaTable 0x02 256", "SetGammaTable 0x03 256",
                                "SetPowerSavingTime 15", "DoCalibrationData", "GetScannerStatusEx",
                                "DoCalibrationData", "SendPowerOffTime 240", "GetScannerStatusEx"}));
}

// A refused window is offered once more only when the library's status has
// nothing left to report (a lamp it lit that came ready at once); a refusal
// that still stands keeps its error.
TEST_F(TavriumOperations, ARefusedWindowIsOfferedAgainOnlyWhenItsConditionCleared) {
  struct Case {
    const char* script;
    bool set;
    LLDError error;
    int offers;
  };
  const Case cases[] = {
      {"SetScanParameter 0 1\nStatusCode 0\n", true, LLD_OK, 2},
      {"SetScanParameter 0 0\nStatusCode 0\n", false, LLD_ERR_GENERIC, 2},
      {"SetScanParameter 0 1\nStatusCode -2000\n", false, LLD_ERR_LAMP_WARMING_UP, 1},
      {"SetScanParameter 0 1\nStatusCode 2005\n", false, LLD_ERR_WRONG_PARAMETER, 1},
      {"SetScanParameter 0 1\nStatusCode 2007\n", false, LLD_ERR_LAMP, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    CTavriumOEM oem;
    Load(oem, c.script);
    OEM_WindowDescription window{};
    window.scan_parameter.ScanMethod = 1;
    EXPECT_EQ(oem.SetWindow(window), c.set);
    if (!c.set) {
      EXPECT_EQ(oem.GetLastLLDError(), c.error);
    }
    const Strings log = TakeLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "SetScanParameter method=1 background=0"), c.offers);
    ASSERT_TRUE(oem.UnloadLLD(false));
  }
}

TEST_F(TavriumOperations, RearGammaTypesAndBackgroundRaster) {
  InstallLibrary(FAKE_OEM_FULL);
  RegisterDevice("AB12");
  CTavriumOEM oem;
  ASSERT_TRUE(oem.LoadLLD(kDevicePath, "DUNE9X.DLL", kVendorId, kProductId, true, false));
  TakeLog();
  std::uint8_t table[4] = {};
  ASSERT_TRUE(oem.SendGammaTables(table, table, table, 4, false));
  std::uint8_t raster[8] = {};
  std::uint32_t bytes = 0;
  EXPECT_FALSE(oem.GetBackgroundRaster(raster, &bytes));
  EXPECT_EQ(oem.GetLastLLDError(), LLD_ERR_WRONG_PARAMETER);
  bytes = sizeof raster;
  ASSERT_TRUE(oem.GetBackgroundRaster(raster, &bytes));
  EXPECT_EQ(raster[7], 0x5A);
  EXPECT_EQ(TakeLog(), (Strings{"SetGammaTable 0x11 4", "SetGammaTable 0x12 4", "SetGammaTable 0x13 4",
                                "GetBackgroundRaster"}));
}

TEST_F(TavriumOperations, WithoutTheLibraryEveryOperationFailsWithConnect) {
  CTavriumOEM oem;
  bool present = true;
  int button = 0;
  bool longPress = false;
  int function = 0;
  std::uint8_t status = 0;
  EXPECT_FALSE(oem.PollPaperPresent(present));
  EXPECT_FALSE(present);
  EXPECT_FALSE(oem.PollButtons(button, longPress, function));
  EXPECT_FALSE(oem.LampControl(false));
  EXPECT_FALSE(oem.DoCalibration());
  EXPECT_FALSE(oem.ReleaseUnit());
  EXPECT_FALSE(oem.Initialize());
  EXPECT_FALSE(oem.MediaCheck(std::unique_lock<std::recursive_mutex>(oem.EngineLock()), status));
  EXPECT_EQ(oem.GetLastLLDError(), LLD_ERR_CONNECT);
  EXPECT_TRUE(oem.UnloadLLD(false));
  EXPECT_EQ(oem.GetLoadReferenceCount(), 0);
}

// The library is never unloaded under a thread that is inside it: the last
// close while a poll runs frees the library when the poll returns.
TEST_F(TavriumOperations, LastCloseWhileAnotherThreadIsInsideTheLibrary) {
  ASSERT_EQ(::mkfifo(HostPath("fake_oem.entered").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(HostPath("fake_oem.gate").c_str(), 0600), 0);
  CTavriumOEM oem;
  Load(oem, "BlockIn GetADFStatus\n");
  bool present = false;
  bool polled = false;
  std::thread poller([&] { polled = oem.PollPaperPresent(present); });
  // Opening for reading returns once the poller is inside GetADFStatus.
  int entered = ::open(HostPath("fake_oem.entered").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(entered, 0);
  ::close(entered);

  std::thread closer([&] { oem.UnloadLLD(false); });
  // The poller holds the engine lock, so the close waits for it; either way
  // the library must still be mapped while the poller is inside.
  EXPECT_EQ(TakeLog(), Strings{"GetADFStatus"});
  int gate = ::open(HostPath("fake_oem.gate").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(gate, 0);
  ::close(gate);
  poller.join();
  closer.join();
  EXPECT_TRUE(polled);
  EXPECT_TRUE(present);
  EXPECT_FALSE(oem.IsLoaded());
  EXPECT_EQ(TakeLog(), (Strings{"TerminateDriver", "free"}));
}

// Calls that take no engine lock (lamp, buttons) still pin the library.
TEST_F(TavriumOperations, ForcedUnloadWhileALampCallIsInside) {
  ASSERT_EQ(::mkfifo(HostPath("fake_oem.entered").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(HostPath("fake_oem.gate").c_str(), 0600), 0);
  CTavriumOEM oem;
  Load(oem, "BlockIn LampOff\n");
  bool lamp = false;
  std::thread caller([&] { lamp = oem.LampControl(false); });
  int entered = ::open(HostPath("fake_oem.entered").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(entered, 0);
  ::close(entered);
  ASSERT_TRUE(oem.UnloadLLD(true));  // returns at once: the caller's pin keeps the module
  EXPECT_FALSE(oem.IsLoaded());
  EXPECT_EQ(TakeLog(), (Strings{"LampOff", "TerminateDriver"}));
  int gate = ::open(HostPath("fake_oem.gate").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(gate, 0);
  ::close(gate);
  caller.join();
  EXPECT_TRUE(lamp);
  EXPECT_EQ(TakeLog(), Strings{"free"});
}

TEST_F(TavriumOperations, ReleaseUnitCancelsAndStops) {
  CTavriumOEM oem;
  Load(oem, "DoCancel 0 0\nStatusCode 0 \n");
  EXPECT_TRUE(oem.ReleaseUnit());  // a failed cancel with no error still ends the unit
  EXPECT_EQ(TakeLog(), (Strings{"DoCancel", "GetScannerStatusEx", "StopScan"}));
}

}  // namespace
}  // namespace lld
