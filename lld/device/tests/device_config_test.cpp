// The configuration read's time-out rules and the corrections an open or a
// refreshing lock sends, the information text and the time-outs that
// settings send to the scanner, on the fake OEM library.
#include <gtest/gtest.h>

#include "lld/device/power_limits.h"
#include "lld/device/tests/device_fixture.h"
#include "lld/oem/tavrium_oem.h"
#include "lld/settings/oem_settings_cache.h"
#include "platform/machine/machine_db.h"
#include "platform/process/system_info.h"
#include "platform/registry/registry_key.h"

namespace lld {
namespace {

using testing::TestDevice;
using Strings = std::vector<std::string>;

// The function under test takes all its inputs as arguments, so this table needs neither the fake
// library nor a script. Most rows move one input out of range and leave the rest alone; the rows
// with two faults pin the order of the rules, sleep first and then off.
TEST(PowerTimeouts, CorrectionTable) {
  // The results show 60 to 480 as the off range and 5 to 120 as the sleep range. The 240 and the
  // 15 never come out as a correction: a value out of range goes to the nearer bound.
  const PowerTimeoutLimits limits{60, 480, 240, 5, 120, 15};
  struct Case {
    const char* name;
    std::uint16_t sleep;
    std::uint16_t off;
    // Bit 1 puts the off limits in force and bit 2 the sleep limits, so 3 checks both and 0
    // neither.
    std::uint32_t flags;
    // False means the scanner has no off timer. No off time-out is then sent, even with power-off
    // disabled.
    bool supported;
    // Power-off disabled overrides the off limits: 240 becomes 0 although the minimum is 60, and
    // it does so with flags 0 too.
    bool disabled;
    // In both result fields -1 means nothing to send. It cannot be 0, because 0 is a real off
    // time-out.
    int sleepSent;
    int offSent;
  };
  // Off is held against the sleep value after its own correction: with sleep 200 and off 100,
  // sleep drops to 120 and off, though within 60 to 480, rises to 120. This needs the sleep limits
  // in force; with flags 1, sleep 100 and off 70 both stay.
  const Case cases[] = {
      {"both within", 15, 240, 3, true, false, -1, -1},
      {"sleep above its maximum", 200, 240, 3, true, false, 120, -1},
      {"sleep below its minimum", 1, 240, 3, true, false, 5, -1},
      {"sleep limits not in force", 200, 240, 1, true, false, -1, -1},
      {"off above its maximum", 15, 1000, 3, true, false, -1, 480},
      {"off below its minimum", 15, 30, 3, true, false, -1, 60},
      {"off 0 raised to the minimum", 15, 0, 3, true, false, -1, 60},
      {"off below the sleep time-out", 100, 70, 3, true, false, -1, 100},
      {"off below sleep, sleep limits not in force", 100, 70, 1, true, false, -1, -1},
      {"off raised to the corrected sleep", 200, 100, 3, true, false, 120, 120},
      {"off limits not in force", 15, 1000, 2, true, false, -1, -1},
      {"no off timer", 15, 1000, 3, false, false, -1, -1},
      {"no off timer, power-off disabled", 15, 1000, 3, false, true, -1, -1},
      {"power-off disabled", 15, 240, 3, true, true, -1, 0},
      {"power-off disabled, already 0", 15, 0, 3, true, true, -1, -1},
      {"power-off disabled, no limits", 200, 240, 0, true, true, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PowerTimeoutCorrection fix = CorrectPowerTimeouts(c.sleep, c.off, limits, c.flags, c.supported, c.disabled);
    EXPECT_EQ(fix.sleep, c.sleepSent);
    EXPECT_EQ(fix.off, c.offSent);
  }
  // An off minimum of 0 lets the off time-out stay 0 ("never").
  PowerTimeoutLimits never = limits;
  never.offMinimum = 0;
  // Sleep is 100 here, so a plain comparison would raise 0 to 100. The expected -1 shows that an
  // allowed 0 is exempt from the rule that off may not be below sleep.
  EXPECT_EQ(CorrectPowerTimeouts(100, 0, never, 3, true, false).off, -1);
}

// The scanner's records: counters 1 to 7, dates, serial, time-outs, firmware
// "1.23" and a power-off timer.
constexpr const char* kRecords =
    "NVMBytes 0 1 0 0 0 2 0 0 0 3 0 0 0 4 0 0 0\n"
    "NVMBytes 28 12 0 28 0 0xDA 0x07 1 0 2 0 0xDB 0x07\n"
    "NVMBytes 46 0x53 0x4E 0x5D 0x5D 0x3E 0x31\n"
    "NVMBytes 70 15 0\n"
    "NVMBytes 73 5 0 0 0 6 0 0 0 7 0 0 0\n"
    "NVMBytes 122 240 0\n"
    "AbilityBytes 32 0x31 0x2E 0x32 0x33\n"
    "AbilityBytes 133 0 0x0A 0 0\n";

class DeviceConfig : public testing::DeviceFixture {};

// The scanner's power-off time-out record (minutes, little-endian).
std::string StoredOff(std::uint16_t minutes) {
  // Low byte first: 5000 gives "NVMBytes 122 136 19", as 19 * 256 + 136 = 5000. The line is
  // appended after kRecords, which already stores 240 there, so the tables rely on the later line
  // winning.
  return "NVMBytes 122 " + std::to_string(minutes & 0xFF) + " " + std::to_string(minutes >> 8) + "\n";
}

// This returns void because the ASSERT macros need it. A failed ASSERT leaves only this helper,
// and the calling test goes on.
void SetPowerOffDisabled(std::uint32_t value) {
  platform::RegistryKey key;
  ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                .create("Software\\Kestrelon", platform::kKeyAllAccess | platform::kKeyWow64_64Key, key),
            platform::kErrorSuccess);
  ASSERT_EQ(key.set_dword("DisablePowerOff", value), platform::kErrorSuccess);
}

// The model's description limits the off time-out (0 to 4320 minutes where
// the country allows "never", else 30 to 4320) and not the sleep time-out.
TEST_F(DeviceConfig, OpenAndRefreshingLockSendTheCorrectedTimeouts) {
  struct Case {
    const char* name;
    std::string script;
    std::uint32_t geoId;
    std::uint32_t disablePowerOff;
    // The sends expected after each of the three steps, not in total. A send does not alter the
    // scripted record, so every new read finds the old value and corrects it again.
    Strings sends;
    // The cached off time-out afterwards. It follows a send only if the scanner took it: the
    // refused 4320 leaves 5000.
    std::uint16_t kept;
  };
  constexpr std::uint32_t kNeverAllowed = 244;
  constexpr std::uint32_t kThirtyAtLeast = 94;
  // The same words mean two things here: "SendPowerOffTime 0" in a script makes the call fail,
  // while in the expected sends it is a call with the argument 0.
  const Case cases[] = {
      {"within the limits", StoredOff(240), kNeverAllowed, 0, {}, 240},
      {"above the maximum", StoredOff(5000), kNeverAllowed, 0, {"SendPowerOffTime 4320"}, 4320},
      {"below a minimum of 30", StoredOff(10), kThirtyAtLeast, 0, {"SendPowerOffTime 30"}, 30},
      {"never, with a minimum of 30", StoredOff(0), kThirtyAtLeast, 0, {"SendPowerOffTime 30"}, 30},
      {"never, with a minimum of 0", StoredOff(0), kNeverAllowed, 0, {}, 0},
      {"power-off disabled", StoredOff(30), kThirtyAtLeast, 1, {"SendPowerOffTime 0"}, 0},
      {"power-off disabled, already never", StoredOff(0), kThirtyAtLeast, 1, {}, 0},
      {"power-off disabled, no off timer", StoredOff(30) + "AbilityBytes 133 0 0x02 0 0\n", kNeverAllowed, 1, {},
       30},
      {"refused by the scanner", StoredOff(5000) + "SendPowerOffTime 0\n", kNeverAllowed, 0,
       {"SendPowerOffTime 4320"}, 5000},
      {"sleep time-out unlimited for this model", StoredOff(240) + "NVMBytes 70 0xF4 0x01\n", kNeverAllowed, 0, {},
       240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteScript(kRecords + c.script);
    {
      platform::MachineDb db(root());
      platform::set_system_geo_id(db, c.geoId);
    }
    // Written in every round, 0 included, so that a 1 from an earlier case does not carry over.
    SetPowerOffDisabled(c.disablePowerOff);
    // Each round starts as a process that has never opened the scanner.
    ResetSettingsCacheForTesting();
    // The limits outlive a device as well. Without this a round could start with the range of the
    // previous round's country.
    SetPowerLimits(PowerTimeoutLimits{});
    TakeLog();
    // Taking the log also empties it, so it is taken once per step and both kinds of call are
    // looked up in the copy. Exactly one ReadNVMData shows that the step read the records afresh
    // instead of relying on the cache.
    const auto expectSent = [&](const char* when) {
      SCOPED_TRACE(when);
      const Strings log = TakeLog();
      EXPECT_EQ(Calls(log, "ReadNVMData").size(), 1u);
      EXPECT_EQ(Calls(log, "SendPowerOffTime"), c.sends);
      EXPECT_TRUE(Calls(log, "SetPowerSavingTime").empty());
      EXPECT_EQ(GetNvmCache().PowerOffTime, c.kept);
    };
    {
      TestDevice device;
      ASSERT_EQ(device.OpenScanner(), LLD_OK);
      expectSent("first open of the process");
      ASSERT_EQ(device.CloseScanner(), LLD_OK);
    }
    TestDevice device;
    ASSERT_EQ(device.OpenScanner(), LLD_OK);
    expectSent("a later open");
    // This lock must read the records again although the open just did, and so repeat the
    // correction.
    ASSERT_EQ(Lock(device, {5000, 0}), LLD_OK);
    expectSent("a refreshing lock");
    ASSERT_EQ(device.CloseScanner(), LLD_OK);
  }
}

TEST_F(DeviceConfig, InformationText) {
  WriteScript(kRecords);
  TestDevice device;
  ASSERT_EQ(device.OpenScanner(), LLD_OK);
  std::string info;
  ASSERT_EQ(StringControl(device, LLD_CC_GET_INFO, info), LLD_OK);
  // The whole text is compared, down to tabs and line ends; the flatbed line has no tab. The seven
  // counters all differ, so two swapped ones would show. The serial SN]]>1 contains the mark that
  // ends a CDATA section, so it is split over two sections.
  EXPECT_EQ(info,
            "<MRVScanner>\r\n"
            "\t<ProductName><![CDATA[Kestrelon Duneskipper 9X]]></ProductName>\r\n"
            "\t<VendorName><![CDATA[Kestrelon Incorporated]]></VendorName>\r\n"
            "\t<ModelID><![CDATA[04DD]]></ModelID>\r\n"
            "\t<VendorID><![CDATA[E7A2]]></VendorID>\r\n"
            "\t<ScannerModel><![CDATA[DUNE9X]]></ScannerModel>\r\n"
            "\t<SerialNumber><![CDATA[SN]]]]><![CDATA[>1]]></SerialNumber>\r\n"
            "\t<FirmwareVersion><![CDATA[1.23]]></FirmwareVersion>\r\n"
            "\t<DriverVersion><![CDATA[" + device.GetDriverVersion() + "]]></DriverVersion>\r\n"
            "\t<TWAINDSVersion><![CDATA[" + device.GetTwainDsVersion() + "]]></TWAINDSVersion>\r\n"
            "\t<DateOfManufacture><![CDATA[2010 12 28]]></DateOfManufacture>\r\n"
            "\t<DateOfFirstScan><![CDATA[2011 01 02]]></DateOfFirstScan>\r\n"
            "\t<PowerSaveTimeout>15</PowerSaveTimeout>\r\n"
            "\t<PowerOffTimeout>240</PowerOffTimeout>\r\n"
            "\t<PadScanCount>1</PadScanCount>\r\n"
            "\t<RollerScanCount>5</RollerScanCount>\r\n"
            "\t<ADFSimplexCount>2</ADFSimplexCount>\r\n"
            "\t<ADFDuplexCount>3</ADFDuplexCount>\r\n"
            "\t<ADFMultifeedCount>6</ADFMultifeedCount>\r\n"
            "\t<ADFJamCount>7</ADFJamCount>\r\n"
            "<FlatbedScanCount>4</FlatbedScanCount>\r\n"
            "\t<CanUpdateFirmware>0</CanUpdateFirmware>\r\n"
            "\t<DefaultFirmwareVersion>" + device.Settings().GetDefaultFirmwareVersion() +
                "</DefaultFirmwareVersion>\r\n"
            "</MRVScanner>\r\n");
}

TEST_F(DeviceConfig, InformationTextWithoutAnOffTimer) {
  WriteScript(std::string(kRecords) + "AbilityBytes 133 0 0x02 0 0\n");
  TestDevice device;
  ASSERT_EQ(device.OpenScanner(), LLD_OK);
  std::string info;
  ASSERT_EQ(StringControl(device, LLD_CC_GET_INFO, info), LLD_OK);
  EXPECT_EQ(info.find("PowerOffTimeout"), std::string::npos);
  // The neighbours must touch: leaving the element out may not leave an empty line behind.
  EXPECT_NE(info.find("\t<PowerSaveTimeout>15</PowerSaveTimeout>\r\n\t<PadScanCount>"), std::string::npos);
}

// The value is text, not a number, so that a case can pass "sixty".
std::string OffTimeout(const std::string& value) {
  return "<Scanner><HardwareSettings><OffTimeout><Range><Value>" + value +
         "</Value></Range></OffTimeout></HardwareSettings></Scanner>";
}

TEST_F(DeviceConfig, SetCurrentSendsTheChangedTimeouts) {
  struct Case {
    const char* name;
    std::string script;
    std::string settings;
    bool locked;
    LLDError result;
    Strings sends;
    // The time-out expected in both the cache and the settings text, whether the change succeeded
    // or not.
    std::uint16_t cached;
  };
  // An adjusted value is reported as an error code but still takes effect: 99999 is sent and kept
  // as 4320. A value that is no number stops before any send.
  const Case cases[] = {
      {"changed, locked", "", OffTimeout("60"), true, LLD_OK, {"SendPowerOffTime 60"}, 60},
      {"changed, open", "", OffTimeout("60"), false, LLD_OK, {"SendPowerOffTime 60"}, 60},
      {"unchanged", "", OffTimeout("240"), true, LLD_OK, {}, 240},
      {"adjusted, still sent", "", OffTimeout("99999"), true, LLD_ERR_VALUE_ADJUSTED, {"SendPowerOffTime 4320"},
       4320},
      {"refused by the scanner", "SendPowerOffTime 0\nStatusCode 178\n", OffTimeout("60"), true, LLD_ERR_LAMP,
       {"SendPowerOffTime 60"}, 240},
      {"not a number", "", OffTimeout("sixty"), true, LLD_ERR_INVALID_XML_VALUE, {}, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteScript(kRecords + c.script);
    ResetSettingsCacheForTesting();
    TestDevice device;
    ASSERT_EQ(device.OpenScanner(), LLD_OK);
    if (c.locked) {
      ASSERT_EQ(Lock(device, {0}), LLD_OK);
    }
    // Drops the calls made by the open and the lock, so that the checks below see only those of
    // the settings change.
    TakeLog();
    EXPECT_EQ(SetCurrent(device, c.settings), c.result);
    const Strings log = TakeLog();
    EXPECT_EQ(Calls(log, "SendPowerOffTime"), c.sends);
    EXPECT_TRUE(Calls(log, "SetPowerSavingTime").empty());
    EXPECT_EQ(GetNvmCache().PowerOffTime, c.cached);
    // A failure leaves the current settings with the scanner's time-out.
    const std::string current = device.Settings().GetCurrentText();
    // The leading ">" keeps 60 from matching the end of a longer number such as 160, and the
    // closing tags tie the match to the off time-out.
    const std::string offValue = ">" + std::to_string(c.cached) + "</Value></Range></OffTimeout>";
    EXPECT_NE(current.find(offValue), std::string::npos) << offValue;
    // The open device borrowed the lock for the send and gave it back.
    EXPECT_EQ(device.GetStatusValue(), c.locked ? kStatusLocked : kStatusOpen);
    ASSERT_EQ(device.CloseScanner(), LLD_OK);
  }
}

TEST_F(DeviceConfig, AChangeWhoseLockIsRefusedRestoresTextAndCache) {
  WriteScript(kRecords);
  TestDevice device;
  ASSERT_EQ(device.OpenScanner(), LLD_OK);
  const std::string before = device.Settings().GetCurrentText();
  // Another handle holds the scanner beyond the change's 1500 ms wait.
  TestDevice holder;
  // Two handles may be open on the scanner at once; only the lock excludes the other.
  ASSERT_EQ(holder.OpenScanner(), LLD_OK);
  ASSERT_EQ(Lock(holder, {5000}), LLD_OK);
  TakeLog();
  EXPECT_EQ(SetCurrent(device, OffTimeout("60")), LLD_ERR_IN_USE);
  EXPECT_TRUE(Calls(TakeLog(), "SendPowerOffTime").empty());
  EXPECT_EQ(GetNvmCache().PowerOffTime, 240);
  EXPECT_EQ(device.GetStatusValue(), kStatusOpen);
  EXPECT_EQ(holder.GetStatusValue(), kStatusLocked);
  // The settings are the old ones again: their text, written out afresh,
  // is what setting the old text gives, and changes nothing to send.
  const std::string restored = device.Settings().GetCurrentText();
  EXPECT_NE(restored.find(">240</Value></Range></OffTimeout>"), std::string::npos);
  // The holder still has the lock, so LLD_OK here also shows that settings with no changed
  // time-out do not need it.
  EXPECT_EQ(SetCurrent(device, before), LLD_OK);
  EXPECT_EQ(device.Settings().GetCurrentText(), restored);
  EXPECT_TRUE(Calls(TakeLog(), "SendPowerOffTime").empty());

  // Once the holder lets go, the same change goes through.
  ASSERT_EQ(holder.CloseScanner(), LLD_OK);
  EXPECT_EQ(SetCurrent(device, OffTimeout("60")), LLD_OK);
  // The send proves the roll-back too: had the refused attempt left 60 in the cache, this change
  // would count as unchanged and nothing would be sent.
  EXPECT_EQ(Calls(TakeLog(), "SendPowerOffTime"), Strings{"SendPowerOffTime 60"});
  EXPECT_EQ(GetNvmCache().PowerOffTime, 60);
  EXPECT_EQ(device.GetStatusValue(), kStatusOpen);
}

}  // namespace
}  // namespace lld
