// Loading the OEM library from the system folder: binding, selection, the
// retry stages, and the load reference count per open device.
#include <gtest/gtest.h>

#include "lld/oem/tavrium_oem.h"
#include "lld/oem/tests/oem_fixture.h"
#include "lld/util/device_class_key.h"
#include "platform/registry/registry_key.h"

namespace lld {
namespace {

using testing::kDevicePath;
using testing::kProductId;
using testing::kVendorId;
using Strings = std::vector<std::string>;

// Drives loading, unloading and reloading of the OEM library and compares the calls the fake
// logged, in order. A load checks the device-on event, binds the exports, selects the device by
// its registry serial or the path's unit part, then initialises driver and scanner. Tests must
// install the library and register the device before a load that should succeed, and write the
// script before the calls it steers. TakeLog returns only new lines, so each use also sets the
// starting point of the next check.
class TavriumBinding : public testing::OemFixture {
 protected:
  bool Open(CTavriumOEM& oem, bool keepCount = false) {
    return oem.LoadLLD(kDevicePath, "DUNE9X.DLL", kVendorId, kProductId, false, keepCount);
  }
};

TEST_F(TavriumBinding, EveryExportBoundSelectedAndInitialised) {
  InstallLibrary(FAKE_OEM_FULL);
  RegisterDevice("ab12_X 9");
  CTavriumOEM oem;
  ASSERT_TRUE(Open(oem));
  OemLibraryPin library = oem.Pin();
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(CountBoundExports(library->exports), kRequiredTavriumExports + kOptionalTavriumExports);
  // The stored "ab12_X 9" is cut at the underscore and upper-cased to AB12. The ids are printed in
  // hex without padding, so 0x04DD reads 0x4dd.
  EXPECT_EQ(TakeLog(), (Strings{"load", "SelectDevice usb:0xe7a2:0x4dd:AB12", "InitializeDriver", "InitializeScanner"}));
  EXPECT_EQ(oem.GetLoadReferenceCount(), 1);
  // The unit part is the piece of the device path between its second and third '#', upper-cased.
  EXPECT_EQ(oem.GetUnitPart(), "5&1A2B3C&0&2");
}

TEST_F(TavriumBinding, MissingOptionalExportsStayNullAndFallBack) {
  InstallLibrary(FAKE_OEM_NO_OPTIONAL);
  RegisterDevice("");
  WriteScript("StatusCode 103\n");
  CTavriumOEM oem;
  ASSERT_TRUE(Open(oem));
  OemLibraryPin library = oem.Pin();
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(CountBoundExports(library->exports), 37u);
  EXPECT_EQ(library->exports.LampOn, nullptr);
  EXPECT_EQ(library->exports.GetScannerStatusEx, nullptr);
  EXPECT_NE(library->exports.LampOff, nullptr);
  // Without the registry serial the path's unit part selects the device.
  EXPECT_EQ(Calls(TakeLog(), "SelectDevice"), Strings{"SelectDevice usb:0xe7a2:0x4dd:5&1A2B3C&0&2"});

  // A missing lamp export is not implemented, never "no error".
  EXPECT_FALSE(oem.LampControl(true));
  EXPECT_EQ(oem.GetLastLLDError(), LLD_ERR_NOT_IMPLEMENTED);
  // The error query falls back to GetScannerStatus: status 103 is a jam.
  EXPECT_TRUE(oem.UpdateLastError());
  // The byte status 103 is first mapped to OEM error 2013, and that to the paper jam below.
  EXPECT_EQ(oem.GetLastOEMError(), 2013);
  EXPECT_EQ(oem.GetLastLLDError(), LLD_ERR_PAPER_JAM);
  EXPECT_EQ(Calls(TakeLog(), "GetScannerStatus"), Strings{"GetScannerStatus"});
}

TEST_F(TavriumBinding, MissingRequiredExportLoadsNothing) {
  InstallLibrary(FAKE_OEM_NO_REQUIRED);
  RegisterDevice("AB12");
  CTavriumOEM oem;
  EXPECT_FALSE(Open(oem));
  EXPECT_FALSE(oem.IsLoaded());
  EXPECT_EQ(oem.GetLoadReferenceCount(), 0);
  // No library function was called, so this error comes from the wrapper itself and not from a
  // library status.
  EXPECT_EQ(oem.GetLastLLDError(), LLD_ERR_CONNECT);
  // Loaded, found wanting and freed before any call was made.
  EXPECT_EQ(TakeLog(), (Strings{"load", "free"}));
}

TEST_F(TavriumBinding, NoLibraryFileOrDeviceGone) {
  RegisterDevice("AB12");
  CTavriumOEM oem;
  EXPECT_FALSE(Open(oem));
  EXPECT_EQ(oem.GetLastLLDError(), LLD_ERR_CONNECT);
  InstallLibrary(FAKE_OEM_FULL);
  // The event is manual-reset, so the device stays absent until set() below.
  m_DeviceOn.reset();
  EXPECT_FALSE(Open(oem));
  EXPECT_EQ(oem.GetLastLLDError(), LLD_ERR_CONNECT);
  EXPECT_TRUE(TakeLog().empty());  // the library is not even loaded for an absent device
  m_DeviceOn.set();
  EXPECT_TRUE(Open(oem));
}

TEST_F(TavriumBinding, DriverRetriesRunTheStagesInOrderAndStopAtTheFirstSuccess) {
  InstallLibrary(FAKE_OEM_FULL);
  // Lower-case letters and trailing zeros make the stage spellings distinguishable: ab1200 differs
  // from both AB1200 and the stripped ab12.
  RegisterDevice("ab1200_X 9");
  // The values are used one per call: four failures, then a success on the fifth call, which is
  // stage 4.
  WriteScript("InitializeDriver 0 0 0 0 1\n");
  CTavriumOEM oem;
  ASSERT_TRUE(Open(oem));
  EXPECT_EQ(TakeLog(), (Strings{"load",
                                "SelectDevice usb:0xe7a2:0x4dd:AB1200", "InitializeDriver",
                                "SelectDevice usb:0xe7a2:0x4dd:AB12", "InitializeDriver",    // 1: upper, stripped
                                "SelectDevice usb:0xe7a2:0x4dd:ab12", "InitializeDriver",    // 2: as stored, stripped
                                "SelectDevice usb:0xe7a2:0x4dd:AB1200", "InitializeDriver",  // 3: upper
                                "SelectDevice usb:0xe7a2:0x4dd:ab1200", "InitializeDriver",  // 4: as stored
                                "InitializeScanner"}));
}

TEST_F(TavriumBinding, ScannerRetriesTerminateBetweenStagesAndStopAtTheFirstSuccess) {
  InstallLibrary(FAKE_OEM_FULL);
  RegisterDevice("");
  // The third call succeeds, so only stages 1 and 2 run after the first attempt.
  WriteScript("InitializeScanner 0 0 1\n");
  CTavriumOEM oem;
  ASSERT_TRUE(Open(oem));
  // Without a serial the unit part goes through the same stages. It has no trailing zeros to
  // strip, so stage 1 repeats the first selection and stage 2 differs only in its lower-case
  // letters. TerminateDriver has to come before each new selection because the driver was already
  // initialised.
  EXPECT_EQ(TakeLog(), (Strings{"load", "SelectDevice usb:0xe7a2:0x4dd:5&1A2B3C&0&2", "InitializeDriver",
                                "InitializeScanner", "TerminateDriver",
                                "SelectDevice usb:0xe7a2:0x4dd:5&1A2B3C&0&2", "InitializeDriver", "InitializeScanner",
                                "TerminateDriver",
                                "SelectDevice usb:0xe7a2:0x4dd:5&1a2b3c&0&2", "InitializeDriver", "InitializeScanner"}));
  EXPECT_EQ(oem.GetLoadReferenceCount(), 1);
}

TEST_F(TavriumBinding, FailedRetriesFreeTheLibraryAndNameTheReason) {
  struct Case {
    const char* script;
    // Five is the first attempt plus the four retry stages; a failing SelectDevice is not retried,
    // which leaves one.
    std::size_t selections;
    LLDError error;
  };
  // The library's status names the reason; a status of "no error" after a
  // failed step still reads as a failure.
  for (const Case& c : {Case{"InitializeDriver 0\nStatusCode 105\n", 5, LLD_ERR_NO_PAPER},
                        Case{"InitializeScanner 0\nStatusCode 2014\n", 5, LLD_ERR_COVER_OPEN},
                        Case{"SelectDevice 0\nStatusCode 0\n", 1, LLD_ERR_GENERIC}}) {
    SCOPED_TRACE(c.script);
    InstallLibrary(FAKE_OEM_FULL);
    RegisterDevice("AB12");
    WriteScript(c.script);
    TakeLog();
    CTavriumOEM oem;
    EXPECT_FALSE(Open(oem));
    EXPECT_FALSE(oem.IsLoaded());
    EXPECT_EQ(oem.GetLoadReferenceCount(), 0);
    // Status 105 becomes OEM error 2015 and then "no paper", while 2014 is already an OEM error
    // and means "cover open".
    EXPECT_EQ(oem.GetLastLLDError(), c.error);
    Strings log = TakeLog();
    EXPECT_EQ(Calls(log, "SelectDevice").size(), c.selections);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "free");
  }
}

TEST_F(TavriumBinding, LoadedOncePerProcessFreedAtTheLastClose) {
  InstallLibrary(FAKE_OEM_FULL);
  RegisterDevice("AB12");
  CTavriumOEM oem;
  ASSERT_TRUE(Open(oem));
  ASSERT_TRUE(Open(oem));  // a second device: only the count moves
  EXPECT_EQ(oem.GetLoadReferenceCount(), 2);
  EXPECT_EQ(Calls(TakeLog(), "load").size(), 1u);
  EXPECT_TRUE(TakeLog().empty());

  // With two opens counted, this only lowers the count to 1; the driver is not terminated until
  // the next call.
  EXPECT_TRUE(oem.UnloadLLD(false));
  EXPECT_TRUE(oem.IsLoaded());
  EXPECT_EQ(oem.GetLoadReferenceCount(), 1);
  EXPECT_TRUE(TakeLog().empty());
  EXPECT_TRUE(oem.UnloadLLD(false));
  EXPECT_FALSE(oem.IsLoaded());
  EXPECT_EQ(oem.GetLoadReferenceCount(), 0);
  EXPECT_EQ(TakeLog(), (Strings{"TerminateDriver", "free"}));
  EXPECT_TRUE(oem.UnloadLLD(false));  // never below 0
  EXPECT_EQ(oem.GetLoadReferenceCount(), 0);
}

TEST_F(TavriumBinding, ForcedUnloadKeepsTheCountAndKeepCountReloadRestoresIt) {
  InstallLibrary(FAKE_OEM_FULL);
  RegisterDevice("AB12");
  CTavriumOEM oem;
  ASSERT_TRUE(Open(oem));
  ASSERT_TRUE(Open(oem));
  TakeLog();
  EXPECT_TRUE(oem.UnloadLLD(true));
  EXPECT_FALSE(oem.IsLoaded());
  // Both devices are still open, so a forced unload must not lower their count.
  EXPECT_EQ(oem.GetLoadReferenceCount(), 2);
  EXPECT_EQ(TakeLog(), (Strings{"TerminateDriver", "free"}));
  // The device objects load it again without counting themselves twice.
  ASSERT_TRUE(Open(oem, true));
  EXPECT_EQ(oem.GetLoadReferenceCount(), 2);
  EXPECT_EQ(Calls(TakeLog(), "load").size(), 1u);
  // Keep-count leaves the count alone on failure too.
  ASSERT_TRUE(oem.UnloadLLD(true));
  // The load now fails at its first library call, after the module has been loaded.
  WriteScript("SelectDevice 0\n");
  EXPECT_FALSE(Open(oem, true));
  EXPECT_EQ(oem.GetLoadReferenceCount(), 2);
}

TEST_F(TavriumBinding, ReloadNeededFreesAndLoadsAgain) {
  InstallLibrary(FAKE_OEM_FULL);
  RegisterDevice("AB12");
  CTavriumOEM oem;
  ASSERT_TRUE(Open(oem));
  ASSERT_TRUE(oem.Initialize());
  TakeLog();
  oem.SetReloadNeeded(true);
  ASSERT_TRUE(oem.ReloadLLD(kDevicePath, "DUNE9X.DLL", kVendorId, kProductId, false));
  EXPECT_FALSE(oem.IsReloadNeeded());
  // One open and one Initialize came before the reload, and both counts still read 1: a reload
  // adds to neither.
  EXPECT_EQ(oem.GetLoadReferenceCount(), 1);
  EXPECT_EQ(oem.GetEngineInitCount(), 1);
  EXPECT_EQ(TakeLog(), (Strings{"TerminateDriver", "free", "load", "SelectDevice usb:0xe7a2:0x4dd:AB12",
                                "InitializeDriver", "InitializeScanner"}));
}

TEST_F(TavriumBinding, DeviceSuppliedSerialCannotOverflowTheSelection) {
  InstallLibrary(FAKE_OEM_FULL);
  // The literal is split after \x01 because the hex escape would otherwise take in the digits 12.
  // A control character, 129 characters and 255 characters must each be refused.
  for (const std::string& serial : {std::string("AB\x01""12"), std::string(129, '7'), std::string(255, '7')}) {
    RegisterDevice(serial);
    CTavriumOEM oem;
    EXPECT_FALSE(Open(oem)) << serial.size();
    EXPECT_EQ(oem.GetLastLLDError(), LLD_ERR_CONNECT);
    // The serial is checked before the library is loaded, so not even "load" is logged.
    EXPECT_TRUE(TakeLog().empty());
  }
  RegisterDevice(std::string(128, '7'));  // the longest serial the library keeps
  CTavriumOEM oem;
  EXPECT_TRUE(Open(oem));
  EXPECT_EQ(Calls(TakeLog(), "SelectDevice"), Strings{"SelectDevice usb:0xe7a2:0x4dd:" + std::string(128, '7')});
  // The count has to return to 0 here; otherwise the next Open would only raise it and never
  // select with the new serial.
  ASSERT_TRUE(oem.UnloadLLD(false));
  // A value too long to be a serial at all is no serial: the path's unit part selects.
  RegisterDevice(std::string(300, 'A'));
  // Length decides the outcome: 129 and 255 characters refuse the load, while 300 falls back to
  // the unit part and succeeds.
  EXPECT_TRUE(Open(oem));
  EXPECT_EQ(Calls(TakeLog(), "SelectDevice"), Strings{"SelectDevice usb:0xe7a2:0x4dd:5&1A2B3C&0&2"});
}

TEST_F(TavriumBinding, NetworkSerialSelectsByAddress) {
  InstallLibrary(FAKE_OEM_FULL);
  RegisterDevice("net:1");
  platform::RegistryKey key;
  // Opens the key RegisterDevice has just created under its default subkey "0000", so the order
  // matters.
  ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                .open(std::string(kImageClassKey) + "\\0000", platform::kKeyAllAccess, key),
            platform::kErrorSuccess);
  ASSERT_EQ(key.set_string("Net_IPAddress", "10.1.2.3"), platform::kErrorSuccess);
  CTavriumOEM oem;
  ASSERT_TRUE(Open(oem));
  // The "net:" serial switches the selection from usb to tcpip. The address comes from
  // Net_IPAddress, and the ids and the serial itself do not appear.
  EXPECT_EQ(Calls(TakeLog(), "SelectDevice"), Strings{"SelectDevice tcpip:10.1.2.3:5547:KESTRELO"});
}

}  // namespace
}  // namespace lld
