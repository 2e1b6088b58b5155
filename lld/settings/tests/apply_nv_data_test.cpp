// The scanner's NVM values and identity in the supported document.
#include <gtest/gtest.h>

#include <cstring>

#include "lld/device/power_limits.h"
#include "lld/settings/oem_settings.h"
#include "lld/settings/oem_settings_cache.h"
#include "lld/settings/tests/settings_fixture.h"
#include "platform/testing/temp_machine_root.h"

namespace lld::testing {
namespace {

// Feeds a filled NVM record and ability record through Init, then reads the supported document
// back by XPath to see where each value landed. The second half plays the client: it edits the
// current settings, sends them through SetCurrentText and follows the off time-out into the stored
// value and the NVM cache. Cache and power limits outlive a settings object, so the fixture resets
// the one and restores the other around the test.
class ApplyNvData : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    ResetSettingsCacheForTesting();
    limits_ = GetPowerLimits();
  }
  // The power limits belong to the whole program: put back as found.
  void TearDown() override {
    ResetSettingsCacheForTesting();
    SetPowerLimits(limits_);
  }
  PowerTimeoutLimits limits_;
};

TEST_F(ApplyNvData, WritesCountersIdentityAndTimeouts) {
  OEM_NVMData nvm{};
  nvm.PadScanCount = 11;
  nvm.RollerCount = 4000000000u;  // beyond a signed 32-bit number
  nvm.ADFSingleModeScanCount = 300;
  nvm.ADFDuplexModeScanCount = 200;
  nvm.JamCount = 3;
  nvm.BornYear = 2026;
  nvm.BornMonth = 3;
  nvm.BornDay = 9;
  nvm.FirstScanYear = 2026;
  nvm.FirstScanMonth = 12;
  nvm.FirstScanDay = 1;
  nvm.PowerOffTime = 240;
  // Nine bytes without a terminator. The markup characters must come back as plain text, while the
  // control byte and the byte above ASCII each read as "?".
  std::memcpy(nvm.SN, "AB12<&>\x01\xff", 9);
  OEM_ScannerAbilityEx ability{};
  std::memcpy(ability.bytes + 32, "1.07", 4);
  PowerTimeoutLimits limits;
  // This minimum shows up twice below: as the Minimum attribute of the time-out, and as the value
  // a request for 0 ends at.
  limits.offMinimum = 30;
  SetPowerLimits(limits);

  CScannerSettings_TR_OEM settings;
  settings.m_strProductName = "Kestrelon Duneskipper 9X";
  settings.m_strVendorName = "Kestrelon Incorporated";
  settings.m_strModelCode = "DUNE9X";
  settings.m_dwProductId = 0x04DD;
  settings.m_dwVendorId = 0xE7A2;
  settings.SetCanUpdateFirmware(true);
  ASSERT_TRUE(settings.Init(ability, nvm, "2, 0, 0, 5", "1, 0, 0, 1"));

  std::string supported = TestSettingsText(settings);
  struct Row {
    const char* element;
    const char* text;
  };
  // The identifiers are written in decimal: 0x04DD is 1245 and 0xE7A2 is 59298. Months and days
  // are padded to two digits, so 2026, 3, 9 reads "2026 03 09".
  const Row rows[] = {
      {"PadScanCount", "11"},          {"RollerScanCount", "4000000000"},
      {"ADFSimplexCount", "300"},      {"ADFDuplexCount", "200"},
      {"ADFJamCount", "3"},            {"ProductName", "Kestrelon Duneskipper 9X"},
      {"VendorName", "Kestrelon Incorporated"}, {"VendorID", "59298"},
      {"ModelID", "1245"},             {"ScannerModel", "DUNE9X"},
      {"SerialNumber", "AB12<&>??"},   {"FirmwareVersion", "1.07"},
      {"DriverVersion", "1, 0, 0, 1"}, {"TWAINDSVersion", "2, 0, 0, 5"},
      {"DateOfManufacture", "2026 03 09"}, {"DateOfFirstScan", "2026 12 01"},
      {"DatOfFirstScan", "2010 12 28"}, {"CanUpdateFirmware", "1"},
  };
  for (const Row& row : rows) {
    // Compares the whole list of matches, so a second element of the same name fails as surely as
    // a wrong text.
    EXPECT_EQ(TextsAt(supported, std::string("//HardwareSettings/") + row.element),
              std::vector<std::string>{row.text})
        << row.element;
  }
  // Counters the description does not carry are not added.
  EXPECT_EQ(CountAt(supported, "//HardwareSettings/ADFCount"), 0u);
  EXPECT_EQ(TextAt(supported, "//OffTimeout/Range/Value"), "240");
  EXPECT_EQ(AttrAt(supported, "//OffTimeout/Range/Value", "Minimum"), "30");
  EXPECT_EQ(AttrAt(supported, "//OffTimeout/Range/Value", "Default"), "240");
  EXPECT_EQ(settings.GetDefaultFirmwareVersion(), "");

  // The current settings sent back unchanged are accepted, and a new off
  // time-out reaches the NVM copy.
  EXPECT_EQ(settings.SetCurrentText(settings.GetCurrentText()), LLD_OK);
  std::string client = Replace(settings.GetCurrentText(), "//OffTimeout/Range/Value", "<Value>60</Value>");
  EXPECT_EQ(settings.SetCurrentText(client), LLD_OK);
  EXPECT_EQ(settings.GetStoredPowerOffTime(), 60);
  EXPECT_EQ(int{GetNvmCache().PowerOffTime}, 60);
  // A value under the minimum is not refused: 0 is stored as 30, and the status tells the client
  // that its value was changed.
  EXPECT_EQ(settings.SetCurrentText(Replace(client, "//OffTimeout/Range/Value", "<Value>0</Value>")),
            LLD_ERR_VALUE_ADJUSTED);
  EXPECT_EQ(settings.GetStoredPowerOffTime(), 30);
}

}  // namespace
}  // namespace lld::testing
