// The shipped library loaded by name from a machine root's system folder,
// driven through its exports against the emulated scanner, and a second
// process meeting it at a device's lock.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "emulator/core/bus.h"
#include "oemdriver/exports/oem_binding.h"
#include "oemdriver/exports/oem_device_api.h"
#include "oemdriver/exports/oem_read_api.h"
#include "oemdriver/exports/tests/export_client.h"
#include "oemdriver/exports/tests/installed_library_fixture.h"
#include "emulator/scan/raw_render.h"
#include "oemdriver/transport/tests/bridge_device_fixture.h"
#include "platform/process/process.h"
#include "platform/registry/registry_key.h"
#include "platform/testing/install_file.h"

namespace oem::testing {
namespace {

// Drives the installed library through its C exports, by the fixture's binding or by name lookup,
// and checks results, status byte and last error code against the emulated scanner. Control lines
// to the emulator hang a read, detach a device or load paper. The lock tests add an ExportClient,
// a second process that either holds a device's lock in a blocked call or is itself kept waiting.
// Most device work follows InitializeDriver and then InitializeScanner, and two of the lock tests
// really wait about ten seconds for the lock to be given up on.
constexpr const char* kSecondSerial = "D9XEMU00002";

// Builds the name that GetDeviceList mode 0 reports and SelectDevice accepts: the fixed id part, a
// colon and the serial. For kSecondSerial that is usb:0xE7A2:0x04DD:D9XEMU00002.
std::string Dune9xName(const std::string& serial) { return "usb:0xE7A2:0x04DD:" + serial; }

class OemLibraryTest : public InstalledLibraryTest {
 protected:
  // Puts the log settings into the test machine's registry. The log test calls this before
  // InitializeDriver, because that call's entry line is among the ones it looks for. SAVEPATH is
  // the machine's view of the folder created here under drive_c, the same one Log reads from.
  void EnableLog() {
    std::filesystem::create_directories(root().drive_c() / "logs");
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .create("Software\\Pelmoria\\TWAIN", platform::kKeyAllAccess, key),
              platform::kErrorSuccess);
    key.set_string("SAVEPATH", "C:\\logs");
    key.set_dword("DEBUGLEVEL", 1);
    key.set_dword("BUFFERED_LOG", 0);
  }
  // Returns the whole log as one string. If the file was not written the stream has nothing to
  // give and the result is empty, so the searches fail on their own lines.
  std::string Log() const {
    std::ifstream in(root().drive_c() / "logs" / "TRDrv.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Fetches the list, copies the names out and gives the records back to the library before
  // returning, so callers never hold library memory. The list is destroyed even when it is empty,
  // which passes a null pointer and must still answer 1.
  std::vector<std::string> List(std::uint32_t mode, int* result = nullptr) {
    OEM_DeviceRecord* records = nullptr;
    // Starts at 99 rather than 0, so a call that left the count unwritten could not pass for an
    // empty list.
    std::uint32_t count = 99;
    const int ret = oem_.GetDeviceList(&records, &count, mode);
    if (result != nullptr) *result = ret;
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < count; ++i) names.push_back(OemLibraryBinding::DeviceString(records[i]));
    if (count == 0) {
      EXPECT_EQ(records, nullptr);
    }
    EXPECT_EQ(oem_.DestroyDeviceList(records), 1);
    return names;
  }
  // The other process hangs in the middle of a call while it holds a
  // scanner's lock: its first read of the device ids blocks.
  // With `times` above 1 the blocking read is tried again and blocks again.
  void StartHolder(ExportClient& holder, std::int32_t handle, const std::string& target, int times) {
    ASSERT_EQ(holder.ReadLine(), "ready");
    ASSERT_EQ(holder.Ask("init"), "init 1 0");
    // An empty target skips the select, so the holder goes into its bring-up without having named
    // a scanner.
    if (!target.empty()) {
      ASSERT_EQ(holder.Ask("select " + target), "select 1 0");
    }
    // Armed only after init and select have been answered, so the hang falls into the "scanner"
    // call and not into an earlier one.
    Control("hang ids " + std::to_string(handle) + " 1 " + std::to_string(times));
    // Send and not Ask: the answer cannot come while the call is blocked, and waiting for it would
    // block the test as well.
    holder.Send("scanner");
    Control("wait-blocked " + std::to_string(handle) + " 20000");
  }
};

// Puts two scanners on the bus that differ in their serial. The order matters: the lock test
// addresses the second one as handle 2, and the select test expects the list in this order.
class TwoScanners : public OemLibraryTest {
 protected:
  void AddDevices(emulator::Bus& bus) override {
    bus.add_device(emulator::DeviceConfig{});
    bus.add_device(emulator::DeviceConfig{.serial = kSecondSerial});
  }
};

TEST_F(OemLibraryTest, OnlyTheExportsAreVisible) {
  // C++ functions appear in a symbol table under their mangled names, so the lookup has to use
  // those; a plain name would be missing even if the function were visible. Changing such a
  // function's name or parameters changes the mangled string, and these lines have to follow.
  EXPECT_EQ(platform::get_proc_address(library_->handle(), "_ZN3oem12OpenDebugLogEv"), nullptr);
  EXPECT_EQ(platform::get_proc_address(library_->handle(), "_ZN3oem10DebugPrintEjPKcz"), nullptr);
  EXPECT_EQ(platform::get_proc_address(library_->handle(), "_ZN3oem6DriverEv"), nullptr);
}

// Mode 1 gives the name without a serial, mode 2 gives nothing yet succeeds, and mode 0 gives the
// attached scanners with their serials.
TEST_F(OemLibraryTest, DeviceListModes) {
  int result = -1;
  EXPECT_EQ(List(1, &result), std::vector<std::string>{"usb:0xE7A2:0x04DD"});
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(List(2, &result).empty());
  EXPECT_EQ(result, 1);
  EXPECT_EQ(List(0, &result), std::vector<std::string>{Dune9xName(emulator::kDefaultSerial)});
  EXPECT_EQ(result, 1);
  // With the scanner detached, mode 0 answers 0 along with its empty list, whereas mode 2 above
  // was empty with result 1. An empty list alone therefore does not tell failure.
  Control("detach 1");
  EXPECT_TRUE(List(0, &result).empty());
  EXPECT_EQ(result, 0);
  // Pointers the library did not hand out are not freed.
  OEM_DeviceRecord foreign{};
  EXPECT_EQ(oem_.DestroyDeviceList(&foreign), 1);
  EXPECT_EQ(oem_.DestroyDeviceList(nullptr), 1);
  EXPECT_EQ(oem_.GetDeviceList(nullptr, nullptr, 0), 0);
}

TEST_F(OemLibraryTest, BringsUpTheEmulatedScannerWithItsLogLines) {
  EnableLog();
  EXPECT_EQ(oem_.InitializeDriver(), 1);
  EXPECT_EQ(oem_.InitializeScanner(), 1);
  EXPECT_EQ(List(0), std::vector<std::string>{Dune9xName(emulator::kDefaultSerial)});
  EXPECT_EQ(oem_.SelectDevice(Dune9xName(emulator::kDefaultSerial).c_str()), 1);
  EXPECT_EQ(LastError(), 0);
  EXPECT_EQ(oem_.SelectDevice("usb:0xE7A2:0x04DD:NOPE"), 0);
  EXPECT_EQ(LastStatus(), 129);
  EXPECT_EQ(LastError(), 2019);
  // The log is read only after this call, since the entry and exit lines of TerminateDriver are
  // among those looked for.
  EXPECT_EQ(oem_.TerminateDriver(), 1);
  const std::string log = Log();
  // Only the presence of each line is checked, not the order or the number of times it occurs.
  for (const char* line : {"=> InitializeDriver", "<= InitializeDriver ret = 1", "=> InitializeScanner",
                           "<= InitializeScanner ret = 1", "<= FindScanner ret = 1", "=> GetDeviceList",
                           "<= GetDeviceList ret = 1", "=> SelectDevice Name = usb:0xE7A2:0x04DD:NOPE",
                           "<= SelectDevice ret = 0", "=> TerminateDriver", "<= TerminateDriver ret = 1"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST_F(OemLibraryTest, AbilitiesAndNvmThroughTheExportedRecords) {
  ASSERT_EQ(oem_.InitializeDriver(), 1);
  ASSERT_EQ(oem_.InitializeScanner(), 1);
  OEM_ScannerAbilityEx ex{};
  ASSERT_EQ(oem_.GetScannerAbilityEx(&ex), 1);
  EXPECT_EQ(std::string(ex.ProductText, strnlen(ex.ProductText, 20)), "DUNE9X");
  // The unary plus hands over a promoted copy of the field. EXPECT_EQ takes its arguments by
  // reference, which a field of a packed record cannot be bound to, and the promotion also makes a
  // byte-sized field print as a number.
  EXPECT_EQ(+ex.AdfWidth, 2592);
  EXPECT_EQ(+ex.Resolutions[0], 600);
  EXPECT_EQ(+ex.ListCount, 5);
  OEM_ScannerAbility ability{};
  // A size argument of 8 is refused with result 0 and error 2005, before the full record is read
  // by the next call.
  EXPECT_EQ(oem_.GetLogicalScannerAbility(&ability, 8, nullptr, nullptr), 0);
  EXPECT_EQ(LastError(), 2005);
  ASSERT_EQ(oem_.GetScannerAbility(&ability), 1);
  EXPECT_EQ(+ability.AdfLength, 4200);
  OEM_InitialButton buttons{};
  ASSERT_EQ(oem_.InitialButton(&buttons), 1);
  EXPECT_EQ(+buttons.Kind, 3u);
  EXPECT_EQ(+buttons.ButtonCount, 1);

  OEM_NVMData nvm{};
  ASSERT_EQ(oem_.ReadNVMData(&nvm), 1);
  EXPECT_EQ(std::string(nvm.SN), emulator::kDefaultSerial);
  EXPECT_EQ(+nvm.BornYear, 2015);
  // Written as 70000 first so that the 0 read back below must come from the SetNVRAMValue call.
  // PowerOffTime still reads 240 afterwards, which shows that the call left that field alone.
  nvm.RollerCount = 70000;
  nvm.PowerOffTime = 240;
  ASSERT_EQ(oem_.WriteNVMData(&nvm), 1);
  const uint32_t zero = 0;
  ASSERT_EQ(oem_.SetNVRAMValue(&zero, 4, 9), 1);
  OEM_NVMData back{};
  ASSERT_EQ(oem_.ReadNVMData(&back), 1);
  EXPECT_EQ(+back.RollerCount, 0u);
  EXPECT_EQ(+back.PowerOffTime, 240);
  // Differs from the accepted call above only in the middle argument, 60 in place of 4, and is
  // refused with error 2005.
  EXPECT_EQ(oem_.SetNVRAMValue(&zero, 60, 9), 0);
  EXPECT_EQ(LastError(), 2005);
  EXPECT_EQ(oem_.TestNVM(), 1);
  // A tagged value kept on the device, and the product text kept locally.
  const uint16_t sent[2] = {0x1234, 0x5678};
  // The same parameter serves sending and reading, so it is not const, and the constant test data
  // needs the cast.
  ASSERT_EQ(oem_.GeneralOperation(OEM_GENERAL_SEND, 0x5000, 3, 2, const_cast<uint16_t*>(sent)), 1);
  char product[16] = {};
  ASSERT_EQ(oem_.GeneralOperation(OEM_GENERAL_READ, 10, 2, 16, product), 1);
  EXPECT_STREQ(product, "DUNE9X");
  EXPECT_EQ(oem_.ResetScanner(), 1);
  EXPECT_EQ(oem_.TerminateDriver(), 1);
}

TEST_F(OemLibraryTest, CallsBeforeADeviceIsCurrentFailWithAStatus) {
  std::int32_t code = 0;
  EXPECT_EQ(oem_.GetLastStatusCode(nullptr, &code, nullptr, nullptr), 1);
  EXPECT_EQ(code, 0);
  // Selecting remembers the name only; nothing is open yet.
  EXPECT_EQ(oem_.SelectDevice(Dune9xName(emulator::kDefaultSerial).c_str()), 1);
  EXPECT_EQ(oem_.TerminateDriver(), 1);
  // A null name fails with status 151, apart from the 129 that an unknown name gives in the other
  // tests.
  EXPECT_EQ(oem_.SelectDevice(nullptr), 0);
  EXPECT_EQ(LastStatus(), 151);
}

TEST_F(TwoScanners, SelectDeviceOfEachKind) {
  ASSERT_EQ(oem_.InitializeDriver(), 1);
  ASSERT_EQ(oem_.InitializeScanner(), 1);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(List(0), (std::vector<std::string>{Dune9xName(emulator::kDefaultSerial), Dune9xName(kSecondSerial)}));
  EXPECT_EQ(oem_.SelectDevice(Dune9xName(emulator::kDefaultSerial).c_str()), 1);
  EXPECT_EQ(oem_.SelectDevice(Dune9xName(kSecondSerial).c_str()), 1);
  EXPECT_EQ(oem_.SelectDevice("usb:0xE7A2:0x04DD:NOPE"), 0);
  EXPECT_EQ(LastStatus(), 129);
  // A later success leaves the failure visible.
  EXPECT_EQ(oem_.SelectDevice(Dune9xName(emulator::kDefaultSerial).c_str()), 1);
  EXPECT_EQ(LastStatus(), 129);
  EXPECT_EQ(oem_.TerminateDriver(), 1);
}

TEST_F(TwoScanners, SecondProcessWaitsForTheLockThenFailsBusyAndADeadHolderGivesItBack) {
  ASSERT_EQ(oem_.InitializeDriver(), 1);
  ASSERT_EQ(oem_.InitializeScanner(), 1);
  ExportClient holder;
  // Three blocking tries keep the holder inside its call past the whole wait measured below; if it
  // got free earlier, the select could succeed instead of failing busy.
  StartHolder(holder, 2, Dune9xName(kSecondSerial), 3);

  // Selecting the held scanner opens it under its lock: a device operation
  // that waits for the lock and gives up.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(oem_.SelectDevice(Dune9xName(kSecondSerial).c_str()), 0);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(LastStatus(), 150);
  EXPECT_EQ(LastError(), 2000);
  // The lower bound shows that the call really waited for the lock, the upper one that it gave up
  // by itself. The half second below ten leaves room for timing differences.
  EXPECT_GE(waited, std::chrono::milliseconds(9500));
  EXPECT_LT(waited, std::chrono::seconds(14));  // the holder keeps it far longer

  // The holder dies with the lock: it is free again at once.
  holder.Kill();
  Control("clear-faults");
  EXPECT_EQ(oem_.SelectDevice(Dune9xName(emulator::kDefaultSerial).c_str()), 1);
  EXPECT_EQ(oem_.SelectDevice(Dune9xName(kSecondSerial).c_str()), 1) << LastError();
  EXPECT_EQ(oem_.TerminateDriver(), 1);
}

TEST_F(OemLibraryTest, DeviceListWhileAnotherProcessHoldsTheLockNeverProbesIt) {
  ExportClient holder;
  // The holder is stopped in the middle of its own probe, before it could
  // publish what the device is.
  StartHolder(holder, 1, "", 1);
  // The busy device is waited for and, unknown, left out: nothing is sent
  // into the holder's exchange.
  int result = -1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(List(0, &result), std::vector<std::string>{});
  // The wait has to be seen as well, because a list that skipped the busy device at once would be
  // just as empty.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9500));
  EXPECT_EQ(result, 0);
  // The emulator's own count settles the matter: a probe that was sent and then failed would also
  // leave the list empty, but it would have cut into the holder's exchange.
  EXPECT_EQ(State("interleaved_calls"), "0");
  holder.Kill();
  // Free again: listed at once.
  Control("clear-faults");
  EXPECT_EQ(List(0, &result), std::vector<std::string>{Dune9xName(emulator::kDefaultSerial)});
  EXPECT_EQ(result, 1);
}

// Every export of the library's interface, by name.
constexpr const char* kAllExports[] = {
    "GetLastStatusCode", "GetScannerStatus", "GetScannerStatusEx", "GetDeviceList", "DestroyDeviceList",
    "SelectDevice", "InitializeDriver", "InitializeScanner", "TerminateDriver", "ResetScanner",
    "GetScannerAbility", "GetLogicalScannerAbility", "GetScannerAbilityEx", "GetLogicalScannerAbilityEx",
    "InitialButton", "CheckPushButton", "ReadPushButton", "ResetPushButton", "SendRawDataControl", "ShowInfo",
    "ShowSupportDevices", "SetScanParameter", "SetGammaTable", "SetGamma16BitTable", "SetBatchScanParameter",
    "StartScanJob", "EndScanJob", "StartScan", "StopScan", "DoCancel", "GetADFStatus", "TuneScanLength",
    "SetImprinterParameter", "GetImprinterStatus", "ResetIntelligentMultiFeedData",
    "ManageIntelligentMultiFeedData", "SaveIntelligentMultiFeedState", "SendUltraSonicConcernArea", "GetMicrData",
    "SetSpeedMode", "SwitchStrip", "Send2DConvolutionFilter", "ReadScan", "ReadScanEx", "ReadScanEx2",
    "GetEOPStatus", "GetPageEndStatus", "GetBackgroundRaster", "ReadNVMData", "WriteNVMData", "ReadQENVMData",
    "WriteQENVMData",
    "InitializeNVM", "TestNVM", "CheckNVMData", "SetNVRAMValue", "SendEdgeData", "ReadEndorserNVMData",
    "GetLightStatus", "LampOn", "LampOff", "LampDim", "FlatbedTransLightSwitch", "SetPowerSaveTime",
    "SetPowerSavingTime", "SendPowerOffTime", "SendDateTime", "ReadLearningStatus", "SendLearningStatus",
    "ScanToTestCommand", "ReadScanToTestData", "IsCalibrationDataFileExist", "DoCalibrationData",
    "ResetCalibrationData", "ShadingCalibration", "GeneralOperation", "SendControlRawData", "ReadRawData",
    "GetRawDataInfo", "ReadCaliFormat", "ReadPRNURaw", "ReadFlashRAMInfo", "ReadFlashRAMData", "WriteFlashRAMData",
    "DetectFirmwareStatus", "DownLoadFirmware", "ReadAsicRegister", "SendAsicRegister", "WriteAsicRegister",
    "DetectOtherAccessories", "DoPaperFeed", "LeadingSideEdge", "SetConvolution", "EraseIRBaseValue",
    "SetLCD_String", "GetLCD_String", "SaveFirmDebug", "SendOpticalUnitControl", "ReadUltraSonicRawData",
    "SetLEDNumber", "ReadLEDNumber", "InitializeScanProfileList", "ReadScanProfileListInfo", "ReadScanProfileList",
    "WriteScanProfileList", "ReadNetworkValue", "WriteNetworkValue"};

TEST_F(OemLibraryTest, EveryExportOfTheInterfaceIsThere) {
  // Pins the size of the table, since the loop can only check names that are in it; a name dropped
  // by accident would otherwise go unnoticed. Adding an export means changing both the table and
  // this number.
  EXPECT_EQ(std::size(kAllExports), 107u);
  for (const char* name : kAllExports) {
    EXPECT_NE(platform::get_proc_address(library_->handle(), name), nullptr) << name;
  }
}

TEST_F(OemLibraryTest, ExportsWithoutDeviceTrafficAnswerAsTheyAre) {
  using Plain = int32_t (*)(void);
  const std::pair<const char*, int32_t> cases[] = {
      {"GetRawDataInfo", 0}, {"ReadCaliFormat", 0},  {"ReadPRNURaw", 0},          {"DetectFirmwareStatus", 0},
      {"ReadAsicRegister", 0}, {"WriteAsicRegister", 0}, {"DoPaperFeed", 0},      {"LeadingSideEdge", 0},
      {"SetConvolution", 0},  {"SetLCD_String", 0},   {"SaveFirmDebug", 0},       {"SendOpticalUnitControl", 0},
      {"SendAsicRegister", 1}, {"FlatbedTransLightSwitch", 1}, {"CheckPushButton", 1}, {"ResetPushButton", 1}};
  // No device is open: anything that reached for one would fail.
  for (const auto& [name, expected] : cases) {
    const auto function = library_->function<int32_t(void)>(name);
    ASSERT_NE(function, nullptr) << name;
    EXPECT_EQ(static_cast<Plain>(function)(), expected) << name;
  }
  // Both strings start non-empty, so finding them empty afterwards proves that the call cleared
  // them.
  char first[4] = "ab";
  char second[4] = "cd";
  EXPECT_EQ(library_->function<int32_t(char*, char*)>("GetLCD_String")(first, second), 1);
  EXPECT_EQ(std::string(first) + std::string(second), "");
  // Six bytes are passed with a length of 4: the first four must become 0, while 5 and 6 must
  // survive to show that nothing is written past the given length.
  std::uint8_t accessories[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(library_->function<int32_t(void*, uint16_t)>("DetectOtherAccessories")(accessories, 4), 1);
  EXPECT_EQ(std::vector<std::uint8_t>(accessories, accessories + 6), (std::vector<std::uint8_t>{0, 0, 0, 0, 5, 6}));
}

TEST_F(OemLibraryTest, ASecondProcessIsKeptOffTheDeviceWhileFirmwareDownloads) {
  ExportClient other;
  ASSERT_EQ(other.ReadLine(), "ready");
  ASSERT_EQ(other.Ask("init"), "init 1 0");
  // The other process finishes its bring-up before the download starts, so its later "nvm" request
  // is the call that meets the lock.
  ASSERT_EQ(other.Ask("scanner"), "scanner 1 0");
  ASSERT_EQ(oem_.InitializeDriver(), 1);
  ASSERT_EQ(oem_.InitializeScanner(), 1);
  const auto path = root().directory() / "fw.bin";
  std::ofstream(path, std::ios::binary) << std::string(70000, 'F');
  const auto download = library_->function<int32_t(const char*)>("DownLoadFirmware");
  ASSERT_NE(download, nullptr);
  // The first ready poll hangs while the download holds the device lock.
  Control("hang ids 1 1");
  int32_t result = -1;
  std::int32_t error = -1;
  // The download needs its own thread because it blocks in the hung poll, while this thread still
  // has to question the other process and then end the hang.
  std::thread downloading([&] {
    result = download(path.c_str());
    error = LastError();  // asked on the failing call's own thread
  });
  Control("wait-blocked 1 20000");
  EXPECT_EQ(other.Ask("nvm"), "nvm 0 2000") << "the other process waited for the lock and gave up";
  // Detaching the scanner is what lets the blocked download fail, with result 0 and error 2006.
  Control("detach 1");
  // The join comes before the checks because result and error are plain variables written by the
  // other thread; reading them earlier would be a data race.
  downloading.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(error, 2006);
}

// A caller that fetches the background raster before its first page: the
// raster's job starts there, the page after it is whole, and a cancelled
// job's status does not reach the next job.
TEST_F(OemLibraryTest, BackgroundBeforeTheFirstPageStartsTheJob) {
  // The read API's typedefs are pointers to functions, while the lookup wants the function type
  // itself, hence the remove_pointer_t.
  const auto set_window = library_->function<std::remove_pointer_t<SetScanParameter_t>>("SetScanParameter");
  const auto background = library_->function<std::remove_pointer_t<GetBackgroundRaster_t>>("GetBackgroundRaster");
  const auto start = library_->function<int32_t()>("StartScan");
  const auto stop = library_->function<int32_t()>("StopScan");
  const auto cancel = library_->function<int32_t()>("DoCancel");
  const auto read = library_->function<std::remove_pointer_t<ReadScan_t>>("ReadScan");
  ASSERT_EQ(oem_.InitializeDriver(), 1);
  ASSERT_EQ(oem_.InitializeScanner(), 1);
  Control("paper 1 2");
  OEM_ScanParameter w{};
  w.PixelNum = w.Width = 2550;
  w.LineNum = w.Length = 3300;
  w.ScanMode = 4;
  w.ScanMethod = 1;
  w.BitPerPixel = 24;
  w.XRes = w.YRes = 300;
  w.byBackgroundLines = 20;
  w.byPagesThisJob = 1;
  // Bytes in one line: 2550 pixels of 3 bytes make 7650. The 20 background lines then take 153000
  // bytes, and a chunk of 100 lines takes 765000.
  const std::uint32_t line = 2550 * 3;
  std::vector<std::uint8_t> raster(std::size_t{20} * line);
  std::vector<std::uint8_t> chunk(std::size_t{100} * line);
  for (int job = 0; job < 2; ++job) {
    SCOPED_TRACE(job);
    ASSERT_EQ(set_window(&w), 1);
    // Comes before StartScan in both rounds, so the raster's request is what has to start the job
    // each time.
    ASSERT_EQ(background(raster.data(), static_cast<std::uint32_t>(raster.size()), nullptr, nullptr), 1);
    EXPECT_EQ(raster[0], emulator::kBackingLevel);
    ASSERT_EQ(start(), 1);
    if (job == 0) {
      // Cancelled after its first chunk.
      ASSERT_EQ(read(nullptr, chunk.data(), static_cast<std::uint32_t>(chunk.size())), 1);
      EXPECT_EQ(cancel(), 1);
      // The result is left unchecked, since the page was cancelled; what counts is that the next
      // round starts from a clean status.
      stop();
      continue;
    }
    // Reached only in the second round, where a status left over from the cancelled job would show
    // up as a non-zero code.
    EXPECT_EQ(LastError(), 0);
    // 3300 lines in steps of 100 make 33 reads, and each must succeed for the page to count as
    // whole.
    for (std::uint32_t lines = 0; lines < 3300; lines += 100) {
      ASSERT_EQ(read(nullptr, chunk.data(), static_cast<std::uint32_t>(chunk.size())), 1) << lines;
    }
    EXPECT_EQ(stop(), 1);
  }
}

}  // namespace
}  // namespace oem::testing
