// Counter reset, named controls, the paper sensor and the buttons against
// the fake OEM library.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "lld/device/tests/maintenance_fixture.h"
#include "lld/oem/tavrium_oem.h"
#include "lld/settings/oem_settings_cache.h"
#include "platform/testing/install_file.h"

namespace lld {
namespace {

using testing::MaintenanceDevice;
using Strings = std::vector<std::string>;

// Runs the maintenance control codes on a device and compares results and output with the calls
// the fake library logged and the NVM block it was given to write. A script written before the
// device opens sets the fake's answers, including its failures. Counter resets, named controls and
// the sensor poll need a locked device, while the button poll needs just an open one. Counter
// tests also look at the process's cached NVM record, which has to agree with the scanner.
class MaintenanceControls : public testing::MaintenanceFixture {
 protected:
  // If nothing was written there is no file and the result is empty, so a test expecting a zero
  // counter should check the size first.
  std::vector<std::uint8_t> WrittenNvm() {
    std::ifstream in(HostPath("fake_oem.nvm_written"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static std::uint32_t At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    // Copied bytewise because offsets such as 73 aren't aligned for a DWORD. An offset past the
    // end gives 0.
    if (offset + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + offset, 4);
    return value;
  }
};

// Every counter the scanner keeps, with a distinct value at its offset.
constexpr const char* kCounterRecord =
    "NVMBytes 0 1 0 0 0 2 0 0 0 3 0 0 0 4 0 0 0\n"
    "NVMBytes 73 5 0 0 0 6 0 0 0 7 0 0 0\n";

TEST_F(MaintenanceControls, CounterResetTable) {
  struct Case {
    const char* name;
    std::size_t offset;
  };
  const Case cases[] = {
      {"PadScanCount", 0},     {"ADFSimplexCount", 4},    {"ADFDuplexCount", 8}, {"FlatbedScanCount", 12},
      {"RollerScanCount", 73}, {"ADFMultifeedCount", 77}, {"ADFJamCount", 81},
  };
  // In the order of the scripted values: the counter at offsets[i] starts as i + 1, so 0 holds 1
  // and 81 holds 7.
  const std::size_t offsets[] = {0, 4, 8, 12, 73, 77, 81};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteScript(kCounterRecord);
    MaintenanceDevice device;
    OpenAndLock(device);
    TakeLog();
    ASSERT_EQ(ValueControl(device, LLD_CC_RESET_SCANNER_COUNTER, std::string("/MRVScanner/") + c.name, 0), LLD_OK);
    // One write carries the whole 128-byte block, even though a single counter changes.
    EXPECT_EQ(Calls(TakeLog(), "SetNVRAMValue"), Strings{"SetNVRAMValue 128 6"});
    const std::vector<std::uint8_t> written = WrittenNvm();
    ASSERT_EQ(written.size(), 128u);
    for (std::size_t i = 0; i < 7; ++i) {
      // The chosen counter must be 0 and the other six unchanged. For ADFJamCount, offset 81 reads
      // 0 while 73 still reads 5 and 77 reads 6.
      EXPECT_EQ(At(written, offsets[i]), offsets[i] == c.offset ? 0u : i + 1) << offsets[i];
    }
    // The process's copy holds what the scanner now holds.
    const OEM_NVMData cache = GetNvmCache();
    EXPECT_EQ(At(std::vector<std::uint8_t>(cache.bytes, cache.bytes + 128), c.offset), 0u);
    ASSERT_EQ(device.CloseScanner(), LLD_OK);
    // Removed so that a later row that writes nothing can't pass on this row's file.
    std::remove(HostPath("fake_oem.nvm_written").c_str());
  }
}

TEST_F(MaintenanceControls, CounterResetRefusals) {
  struct Case {
    const char* name;
    std::string xpath;
    std::uint32_t value;
    std::size_t size;
    LLDError result;
  };
  // A wrong input size is a parameter error; a value other than 0, or a path that doesn't select a
  // counter element, is an XML value error.
  const Case cases[] = {
      {"value 1", "/MRVScanner/ADFJamCount", 1, 4, LLD_ERR_INVALID_XML_VALUE},
      {"short input", "/MRVScanner/ADFJamCount", 0, 2, LLD_ERR_INVALID_PARAMETER},
      {"not a counter", "/MRVScanner/SerialNumber", 0, 4, LLD_ERR_INVALID_XML_VALUE},
      {"nothing selected", "/MRVScanner/Nothing", 0, 4, LLD_ERR_INVALID_XML_VALUE},
      {"malformed path", "/MRVScanner/[", 0, 4, LLD_ERR_INVALID_XML_VALUE},
      {"empty path", "", 0, 4, LLD_ERR_INVALID_XML_VALUE},
      {"a text node", "/MRVScanner/ADFJamCount/text()", 0, 4, LLD_ERR_INVALID_XML_VALUE},
  };
  WriteScript(kCounterRecord);
  MaintenanceDevice device;
  OpenAndLock(device);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TakeLog();
    EXPECT_EQ(ValueControl(device, LLD_CC_RESET_SCANNER_COUNTER, c.xpath, c.value, c.size), c.result);
    // A refusal has to come before any write to the scanner.
    EXPECT_TRUE(Calls(TakeLog(), "SetNVRAMValue").empty());
  }
  std::size_t size = 0;
  // The length alone isn't enough: 4 bytes are announced but the input pointer is null.
  EXPECT_EQ(device.DoControlCode(LLD_CC_RESET_SCANNER_COUNTER, nullptr, nullptr, nullptr, 4, nullptr, &size),
            LLD_ERR_INVALID_PARAMETER);
  // Path and value are now good, so the missing lock is the only reason to refuse.
  device.ForceStatus(kStatusOpen);
  EXPECT_EQ(ValueControl(device, LLD_CC_RESET_SCANNER_COUNTER, "/MRVScanner/ADFJamCount", 0), LLD_ERR_WRONG_SEQUENCE);
}

// The write answers 0, its failure, and the result comes from the scanner's status code: 178 is
// reported as LLD_ERR_LAMP. The cached record may change only after the write has succeeded,
// otherwise it would show a reset counter the scanner still holds.
TEST_F(MaintenanceControls, FailedCounterWriteKeepsTheCache) {
  WriteScript(std::string(kCounterRecord) + "SetNVRAMValue 0\nStatusCode 178\n");
  MaintenanceDevice device;
  OpenAndLock(device);
  const OEM_NVMData before = GetNvmCache();
  EXPECT_EQ(ValueControl(device, LLD_CC_RESET_SCANNER_COUNTER, "/MRVScanner/ADFJamCount", 0), LLD_ERR_LAMP);
  EXPECT_EQ(std::memcmp(GetNvmCache().bytes, before.bytes, 128), 0);
}

TEST_F(MaintenanceControls, CounterWrittenWholeWithoutTheTaggedWrite) {
  // Installed before the device opens, since opening loads the library. Without SetNVRAMValue the
  // reset falls back to WriteNVMData.
  InstallLibrary(FAKE_OEM_NO_NVRAM);
  WriteScript(kCounterRecord);
  MaintenanceDevice device;
  OpenAndLock(device);
  TakeLog();
  ASSERT_EQ(ValueControl(device, LLD_CC_RESET_SCANNER_COUNTER, "/MRVScanner/PadScanCount", 0), LLD_OK);
  EXPECT_EQ(Calls(TakeLog(), "WriteNVMData").size(), 1u);
  EXPECT_EQ(At(WrittenNvm(), 0), 0u);
  // The last counter keeps its 7, so the fallback wrote the full record and not just the counter
  // that was reset.
  EXPECT_EQ(At(WrittenNvm(), 81), 7u);
}

TEST_F(MaintenanceControls, ExecControlTable) {
  struct Case {
    const char* xpath;
    std::uint32_t value;
    std::size_t size;
    LLDError result;
    const char* call;  // the library call it makes, if any
  };
  // The 0x100 row checks that the value is tested as a full DWORD: cut to its low byte it would be
  // 0 and turn the lamp off. Refused rows make no library call at all.
  const Case cases[] = {
      {"//Item[@ID='Lamp1']", 1, 4, LLD_OK, "LampOn"},
      {"//Item[@ID='Lamp1']", 0, 4, LLD_OK, "LampOff"},
      {"//Item[@ID='Lamp1']", 0x100, 4, LLD_OK, "LampOn"},
      {"//Item[@ID='Load1']", 0, 4, LLD_OK, "GetADFStatus"},
      {"//Item[@ID='Eject1']", 0, 4, LLD_ERR_INVALID_XML_VALUE, nullptr},
      {"//Item[@ID='NotAControl']", 1, 4, LLD_ERR_INVALID_XML_VALUE, nullptr},
      {"//Item[@ID='NoType']", 1, 4, LLD_ERR_INVALID_XML_VALUE, nullptr},
      {"//Item[@ID='Missing']", 1, 4, LLD_ERR_INVALID_XML_VALUE, nullptr},
      {"//Item[", 1, 4, LLD_ERR_INVALID_XML_VALUE, nullptr},
      {"//Item[@ID='Lamp1']", 1, 3, LLD_ERR_INVALID_PARAMETER, nullptr},
  };
  // The items named in the paths come from these test resources.
  MaintenanceDevice device(testing::TestDescriptionResources());
  OpenAndLock(device);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.xpath) + " " + std::to_string(c.value));
    TakeLog();
    EXPECT_EQ(ValueControl(device, LLD_CC_EXEC_CONTROL, c.xpath, c.value, c.size), c.result);
    const Strings log = TakeLog();
    if (c.call != nullptr) {
      // Compares the complete log, so an extra call fails the row as well as a missing one.
      EXPECT_EQ(log, Strings{c.call});
    } else {
      EXPECT_TRUE(log.empty());
    }
  }
  // The same request succeeded in the first row; only the state differs.
  device.ForceStatus(kStatusOpen);
  EXPECT_EQ(ValueControl(device, LLD_CC_EXEC_CONTROL, "//Item[@ID='Lamp1']", 1), LLD_ERR_WRONG_SEQUENCE);
}

TEST_F(MaintenanceControls, FailedLampReportsTheScannersReason) {
  // The lamp call itself just says that it failed; the reason has to be fetched from the status
  // code.
  WriteScript("LampOn 0\nStatusCode 178\n");
  MaintenanceDevice device(testing::TestDescriptionResources());
  OpenAndLock(device);
  EXPECT_EQ(ValueControl(device, LLD_CC_EXEC_CONTROL, "//Item[@ID='Lamp1']", 1), LLD_ERR_LAMP);
}

TEST_F(MaintenanceControls, PollSensorTable) {
  struct Case {
    const char* xpath;
    const char* script;
    LLDError result;
    std::uint32_t state;
  };
  const char* feeder = "/Scanner/DocumentSources/List/Item[@ID='Feeder']/Sensors/List/Item[@ID='PaperPresent']";
  // The state is a flag, not the raw status: 0x31 comes out as 1. The sensor may be selected by
  // its full path or a shorter one, but an item that isn't a pollable paper sensor is refused.
  const Case cases[] = {
      {feeder, "ADFStatus 1\n", LLD_OK, 1},
      {feeder, "ADFStatus 0\n", LLD_OK, 0},
      {feeder, "ADFStatus 0x31\n", LLD_OK, 1},
      {"//Item[@ID='PaperPresent']", "ADFStatus 1\n", LLD_OK, 1},
      {feeder, "GetADFStatus 0\nStatusCode 3\n", LLD_ERR_CONNECT, 0},
      {"//Item[@ID='NoUsage']", "", LLD_ERR_INVALID_XML_VALUE, 0},
      {"//Item[@ID='Pushed']", "", LLD_ERR_INVALID_XML_VALUE, 0},
      {"//Item[@ID='CoverPoll']", "", LLD_ERR_INVALID_XML_VALUE, 0},
      {"//Item[@ID='OnTheScanner']", "", LLD_ERR_INVALID_XML_VALUE, 0},
      {"//Item[@ID='OnAButton']", "", LLD_ERR_INVALID_XML_VALUE, 0},
      {"//Item[@ID='Missing']", "", LLD_ERR_INVALID_XML_VALUE, 0},
      {"//Item[@ID=", "", LLD_ERR_INVALID_XML_VALUE, 0},
      {"", "", LLD_ERR_INVALID_XML_VALUE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.xpath) + " " + c.script);
    WriteScript(c.script);
    MaintenanceDevice device(testing::TestDescriptionResources());
    OpenAndLock(device);
    std::optional<platform::Bstr> in = platform::Bstr::from_utf8(c.xpath);
    // Starts as neither 0 nor 1, so the rows expecting 0 on failure prove that the call clears it.
    std::uint32_t state = 0xFFFFFFFF;
    std::size_t size = 4;
    EXPECT_EQ(device.DoControlCode(LLD_CC_POLL_SENSOR, in->get(), nullptr, nullptr, 0, &state, &size), c.result);
    EXPECT_EQ(state, c.state);
    // The size doubles as a result: 4 bytes written on success, 0 on failure.
    EXPECT_EQ(size, c.result == LLD_OK ? 4u : 0u);
  }
}

TEST_F(MaintenanceControls, PollSensorArguments) {
  MaintenanceDevice device;
  std::optional<platform::Bstr> in = platform::Bstr::from_utf8("//Item[@ID='PaperPresent']");
  std::uint32_t state = 0xFFFFFFFF;
  std::size_t size = 4;
  ASSERT_EQ(device.OpenScanner(), LLD_OK);
  // Open but not locked: the poll is refused, yet the output is still cleared.
  EXPECT_EQ(device.DoControlCode(LLD_CC_POLL_SENSOR, in->get(), nullptr, nullptr, 0, &state, &size),
            LLD_ERR_WRONG_SEQUENCE);
  EXPECT_EQ(state, 0u);
  std::uint16_t small = 0xAAAA;
  size = 2;
  // The device is still unlocked, but the answer is a parameter error, so the output size is
  // checked before the state. A buffer too small for the DWORD must not be written to, while the
  // size does become 0.
  EXPECT_EQ(device.DoControlCode(LLD_CC_POLL_SENSOR, in->get(), nullptr, nullptr, 0, &small, &size),
            LLD_ERR_INVALID_PARAMETER);
  EXPECT_EQ(small, 0xAAAA);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(device.DoControlCode(LLD_CC_POLL_SENSOR, in->get(), nullptr, nullptr, 0, &state, nullptr),
            LLD_ERR_INVALID_PARAMETER);
}

TEST_F(MaintenanceControls, PollButtonsTable) {
  struct Case {
    const char* name;
    const char* script;
    LLDError result;
    const char* xml;
  };
  // In the script's numbers the second becomes the button's ID and the last the event's Function:
  // "0x81 2 ... 5" gives button 2, Function 5, Short. 0xC1 in front gives Long. With 0 in front
  // there is no Button element, but the Function is still reported.
  const Case cases[] = {
      {"no event", "PushButton 0 0 0 0 0 0 3\n", LLD_OK, "<Buttons>\r\n<Event Function=\"3\"/>\r\n</Buttons>"},
      {"short press", "PushButton 0x81 2 0 0 0 0 5\n", LLD_OK,
       "<Buttons>\r\n<Button ID=\"2\">\r\n<Event Function=\"5\">Short</Event>\r\n"
       "<XPath><![CDATA[/Scanner/Buttons/List/Item[@ID=\"Button2\"]]]></XPath>\r\n</Button></Buttons>"},
      {"long press", "PushButton 0xC1 1 0 0 0 0 0\n", LLD_OK,
       "<Buttons>\r\n<Button ID=\"1\">\r\n<Event Function=\"0\">Long</Event>\r\n"
       "<XPath><![CDATA[/Scanner/Buttons/List/Item[@ID=\"Button1\"]]]></XPath>\r\n</Button></Buttons>"},
      {"read fails", "ReadPushButton 0\nStatusCode 3\n", LLD_ERR_CONNECT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteScript(c.script);
    MaintenanceDevice device;
    // No lock is taken: buttons can be polled on a device that is merely open.
    ASSERT_EQ(device.OpenScanner(), LLD_OK);
    std::string xml;
    EXPECT_EQ(StringControl(device, LLD_CC_POLL_BUTTONS, xml), c.result);
    EXPECT_EQ(xml, c.xml);
  }
  MaintenanceDevice closed;
  std::string xml;
  EXPECT_EQ(StringControl(closed, LLD_CC_POLL_BUTTONS, xml), LLD_ERR_WRONG_SEQUENCE);
}

// A resume notice makes the next poll reload the library first.
TEST_F(MaintenanceControls, PollsReloadAfterAResume) {
  MaintenanceDevice device;
  ASSERT_EQ(device.OpenScanner(), LLD_OK);
  EXPECT_EQ(Control(device, LLD_CC_SESSION_STATE_CHANGED, {LLD_SESSION_RESUMED}), LLD_OK);
  TakeLog();
  std::string xml;
  EXPECT_EQ(StringControl(device, LLD_CC_POLL_BUTTONS, xml), LLD_OK);
  const Strings log = TakeLog();
  // The reload is one free and one load, done within the poll.
  EXPECT_EQ(Calls(log, "free").size(), 1u);
  EXPECT_EQ(Calls(log, "load").size(), 1u);
  // Cleared by the reload, so later calls don't repeat it.
  EXPECT_FALSE(g_TavriumOEMScanner.IsReloadNeeded());
  EXPECT_EQ(device.CloseScanner(), LLD_OK);
  // One close still unloads the library, so the reload left no extra reference behind.
  EXPECT_FALSE(g_TavriumOEMScanner.IsLoaded());
}

}  // namespace
}  // namespace lld
