// The base device object: registry device data, resources, power limits,
// background data and the base control codes.
#include "lld/device/base_lld.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "lld/device/power_limits.h"
#include "lld/util/device_class_key.h"
#include "platform/machine/machine_db.h"
#include "platform/process/system_info.h"
#include "platform/registry/registry_key.h"
#include "platform/testing/temp_machine_root.h"

namespace lld {
namespace {

// Runs the base device object against registry keys and resource tables that the tests write
// themselves, so no scanner is needed. ClassSubkey creates device class keys, and a device built
// with kPath takes its data from the key whose SymbolicName matches. PowerLimits builds on that
// with helpers that feed in a settings document and a registry sleep range, then reads the outcome
// from the process-wide limits. Because those limits outlive a device, they are reset before each
// of its tests.
constexpr const char* kPath = "\\\\?\\usb#vid_e7a2&pid_04dd#A123#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

class BaseLLD : public platform::testing::MachineRootTest {
 protected:
  platform::RegistryKey ClassSubkey(const std::string& name) {
    platform::RegistryKey key;
    // EXPECT, not ASSERT, because the helper returns a value; a failed create is reported and the
    // test goes on.
    EXPECT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .create(std::string(kImageClassKey) + "\\" + name, platform::kKeyAllAccess, key),
              platform::kErrorSuccess);
    return key;
  }
};

// UTF-16LE bytes of an ASCII text, after a byte-order mark when asked.
std::vector<std::uint8_t> Utf16Resource(const std::string& text, bool bom = true) {
  std::vector<std::uint8_t> bytes;
  if (bom) bytes = {0xFF, 0xFE};
  for (char c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(0);
  }
  return bytes;
}

TEST_F(BaseLLD, DeviceDataFromTheExactlyMatchingClassKey) {
  // Key 0000 holds the same path in upper case and no other values. The device must pass it over
  // and take its data from 0001, whose path matches exactly.
  ClassSubkey("0000").set_string("SymbolicName", "\\\\?\\USB#VID_E7A2&PID_04DD#A123#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}");
  platform::RegistryKey mine = ClassSubkey("0001");
  mine.set_string("SymbolicName", kPath);
  mine.set_string("FriendlyName", "Duneskipper 9X");
  mine.set_string("HAL_MODEL", "DUNE9X");
  // The test creates no such file, and the version is then expected as the X placeholder.
  mine.set_string("TWAIN_64_PATH", "C:\\Windows\\twain_64\\missing.ds");
  CMRVBaseLLD device(kPath);
  EXPECT_EQ(device.GetFriendlyName(), "Duneskipper 9X");
  EXPECT_EQ(device.GetHalModel(), "DUNE9X");
  EXPECT_EQ(device.GetTwainDsVersion(), "X, X, X, X");
  EXPECT_EQ(ReadDeviceClassValue("HAL_MODEL", "\\\\?\\USB#VID_E7A2&PID_04DD#A123#{x}"), "");
  // The binding's reading ignores case and skips malformed names.
  EXPECT_EQ(ReadDeviceClassString("HAL_MODEL", std::string(kPath)), std::nullopt);  // 0000 matches first, has none
  CMRVBaseLLD unknown("\\\\?\\usb#vid_e7a2&pid_04dd#Z9#{x}");
  EXPECT_EQ(unknown.GetFriendlyName(), "");
}

TEST_F(BaseLLD, ClassStringsRefuseMalformedValues) {
  platform::RegistryKey key = ClassSubkey("0000");
  key.set_string("SymbolicName", kPath);
  // Three bytes are not a whole number of UTF-16 units.
  const std::uint8_t odd[] = {'A', 0, 'B'};
  key.set_value("SerialNumber", platform::kRegSz, odd);
  EXPECT_EQ(ReadDeviceClassString("SerialNumber", kPath), std::nullopt);
  // Whole units this time, but without a terminating zero.
  const std::uint8_t unterminated[] = {'A', 0, 'B', 0};
  key.set_value("SerialNumber", platform::kRegSz, unterminated);
  EXPECT_EQ(ReadDeviceClassString("SerialNumber", kPath), std::nullopt);
  // A value of another type is refused and not turned into text.
  key.set_dword("SerialNumber", 7);
  EXPECT_EQ(ReadDeviceClassString("SerialNumber", kPath), std::nullopt);
  key.set_string("SerialNumber", std::string(260, 'S'));  // 522 bytes with the terminator
  EXPECT_EQ(ReadDeviceClassString("SerialNumber", kPath), std::nullopt);
  // The longest text accepted here: 259 characters and the terminator take 520 bytes, while the
  // 260 above take 522 and are refused.
  key.set_string("SerialNumber", std::string(259, 'S'));
  EXPECT_EQ(ReadDeviceClassString("SerialNumber", kPath), std::string(259, 'S'));
}

TEST_F(BaseLLD, ResourcesNeedTheByteOrderMark) {
  const std::vector<std::uint8_t> good = Utf16Resource("<A/>");
  const std::vector<std::uint8_t> bare = Utf16Resource("<A/>", false);
  const std::array<XmlResource, 2> table{{{7, good}, {8, bare}}};
  CMRVBaseLLD device(kPath, table);
  platform::Bstr text;
  // ASSERT, because the next line reads the text that this call delivers.
  ASSERT_TRUE(device.GetXMLfromResources(table, text.put(), 7));
  EXPECT_EQ(text.view(), u"<A/>");
  // The refusals in turn: resource 8 lacks the mark, 9 is not in the table, and the last call has
  // nowhere to put the text.
  EXPECT_FALSE(device.GetXMLfromResources(table, text.put(), 8));
  EXPECT_FALSE(device.GetXMLfromResources(table, text.put(), 9));
  EXPECT_FALSE(device.GetXMLfromResources(table, nullptr, 7));
}

class PowerLimits : public BaseLLD {
 protected:
  void SetUp() override {
    // The limits are the process's: start from the defaults whatever ran before.
    SetPowerLimits(PowerTimeoutLimits{});
    // The class key gives the device its model name, DUNE9X, which is also the registry subkey
    // that SleepTime writes to.
    platform::RegistryKey key = ClassSubkey("0000");
    key.set_string("SymbolicName", kPath);
    key.set_string("HAL_MODEL", "DUNE9X");
  }
  // Builds a new device over a table with one document and returns what GetPowerTimeoutLimits
  // reports. In these tests that is 1 for an OffTimeout element, 2 for a SleepTimeout element and
  // 0 for neither.
  std::uint32_t Limits(const std::string& hardwareSettings) {
    resource_ = Utf16Resource("<Root><HardwareSettings>" + hardwareSettings + "</HardwareSettings></Root>");
    table_ = {{kSupportedSettingsResource, resource_}};
    CMRVBaseLLD device(kPath, table_);
    return device.GetPowerTimeoutLimits();
  }
  void SleepTime(std::uint32_t minimum, std::uint32_t maximum) {
    platform::RegistryKey key;
    // The sleep range is written to the 32-bit registry view, unlike DisablePowerOff, which is
    // read from the 64-bit one. A second call overwrites both values.
    ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .create("Software\\Kestrelon\\DUNE9X\\SleepTime", platform::kKeyAllAccess | platform::kKeyWow64_32Key, key),
              platform::kErrorSuccess);
    key.set_dword("Min", minimum);
    key.set_dword("Max", maximum);
  }
  std::vector<std::uint8_t> resource_;
  std::array<XmlResource, 1> table_{};
};

TEST_F(PowerLimits, OffTimeoutFollowsTheGeographicalId) {
  const std::string off = "<OffTimeout><Range><Value Maximum=\"480\">240</Value></Range></OffTimeout>";
  EXPECT_EQ(Limits(off), 1u);
  PowerTimeoutLimits limits = GetPowerLimits();
  EXPECT_EQ(limits.offMinimum, 0);  // 244 until set
  EXPECT_EQ(limits.offMaximum, 480);
  EXPECT_EQ(limits.offDefault, 240);
  platform::MachineDb db(root());
  // With this id set the minimum rises from 0 to 30. The second document gives no Maximum, and the
  // limit is back at 4320 and does not keep the 480 from before.
  platform::set_system_geo_id(db, 94);
  EXPECT_EQ(Limits("<OffTimeout><Range><Value>240</Value></Range></OffTimeout>"), 1u);
  limits = GetPowerLimits();
  EXPECT_EQ(limits.offMinimum, 30);
  EXPECT_EQ(limits.offMaximum, 4320);
  EXPECT_EQ(limits.sleepMaximum, 240);
}

TEST_F(PowerLimits, SleepRangeFromTheRegistryWhenOrdered) {
  // A minimum above the maximum makes the range unusable, so the defaults 240 and 15 stay.
  SleepTime(5, 3);
  EXPECT_EQ(Limits(""), 0u);
  EXPECT_EQ(GetPowerLimits().sleepMaximum, 240);
  EXPECT_EQ(GetPowerLimits().sleepDefault, 15);
  // An ordered range is taken over, and the default of 15 comes down to its maximum of 5. The
  // return value is still 0, so it does not tell that the registry changed the limits.
  SleepTime(3, 5);
  EXPECT_EQ(Limits(""), 0u);
  PowerTimeoutLimits limits = GetPowerLimits();
  EXPECT_EQ(limits.sleepMinimum, 3);
  EXPECT_EQ(limits.sleepMaximum, 5);
  EXPECT_EQ(limits.sleepDefault, 5);
  // The default of 99999 does not fit a 16-bit limit, and the document's range of 1 to 60 is wider
  // than the registry's 3 to 5.
  EXPECT_EQ(Limits("<SleepTimeout><Range><Value Minimum=\"1\" Maximum=\"60\" Default=\"99999\"/></Range>"
                   "</SleepTimeout>"),
            2u);
  limits = GetPowerLimits();
  EXPECT_EQ(limits.sleepMinimum, 3);  // the registry's range still wins
  EXPECT_EQ(limits.sleepDefault, 5);
}

TEST_F(PowerLimits, NoResourceChangesNothing) {
  SetPowerLimits(PowerTimeoutLimits{});
  SleepTime(3, 5);
  // Without a settings document even an ordered registry range is not applied, so the maximum
  // stays 240 and does not become 5.
  CMRVBaseLLD device(kPath, {});
  EXPECT_EQ(device.GetPowerTimeoutLimits(), 0u);
  EXPECT_EQ(GetPowerLimits().sleepMaximum, 240);
}

TEST_F(BaseLLD, DisablePowerOffByTypeAndValue) {
  platform::RegistryKey key;
  ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                .create("Software\\Kestrelon", platform::kKeyAllAccess | platform::kKeyWow64_64Key, key),
            platform::kErrorSuccess);
  // The key exists but the value does not, which counts as not disabled.
  EXPECT_FALSE(IsPowerOffDisabled());
  struct Case {
    platform::RegType type;
    std::vector<std::uint8_t> data;
    bool disabled;
  };
  // The strings have no terminator, which NumberOf accepts by stopping at the end of the data. For
  // 'y' the number parse fails and the byte 0x79 decides; in the three-byte binary value the last
  // byte alone is enough.
  const Case cases[] = {
      {platform::kRegDword, {1, 0, 0, 0}, true},
      {platform::kRegDword, {0, 0, 0, 0}, false},
      {platform::kRegSz, {'1', 0}, true},
      {platform::kRegSz, {'0', 0}, false},  // "0" means off, not "some bytes are set"
      {platform::kRegSz, {'y', 0}, true},   // not a number: its bytes decide
      {platform::kRegBinary, {0, 0, 2}, true},
      {platform::kRegBinary, {1, 0, 0, 0, 0}, false},  // does not fit four bytes
  };
  for (const Case& c : cases) {
    // Each case replaces the type and the data of the same value, so nothing carries over from the
    // one before.
    key.set_value("DisablePowerOff", c.type, c.data);
    EXPECT_EQ(IsPowerOffDisabled(), c.disabled) << c.type << " " << int(c.data[0]);
  }
}

class ScannedDevice : public CMRVBaseLLD {
 public:
  using CMRVBaseLLD::CMRVBaseLLD;
  // Sets the inherited version directly, so the firmware control code can be tested without a
  // device that reports one.
  void SetFirmware(const std::string& version) { m_strFirmwareVersion = version; }
};

TEST_F(BaseLLD, BackgroundDataAndBaseControlCodes) {
  ScannedDevice device(kPath);
  platform::Bstr meta;
  std::array<std::uint8_t, 10> small{};
  std::size_t capacity = small.size();
  // Asking before any background is stored is an error of sequence, not of arguments.
  EXPECT_EQ(device.DoControlCode(LLD_CC_GET_BACKGROUND_DATA, nullptr, meta.put(), nullptr, 0, small.data(), &capacity),
            LLD_ERR_WRONG_SEQUENCE);
  // 100 bytes against a buffer of 10: the call must fail, report the size needed in capacity and
  // leave the buffer untouched.
  device.SetBackgroundData(std::vector<std::uint8_t>(100, 0x42), platform::Bstr(u"<Background/>"));
  EXPECT_EQ(device.DoControlCode(LLD_CC_GET_BACKGROUND_DATA, nullptr, meta.put(), nullptr, 0, small.data(), &capacity),
            LLD_ERR_INVALID_PARAMETER);
  EXPECT_EQ(capacity, 100u);
  EXPECT_EQ(small[0], 0);
  EXPECT_EQ(device.DoControlCode(LLD_CC_GET_BACKGROUND_DATA, nullptr, meta.put(), nullptr, 0, small.data(), nullptr),
            LLD_ERR_INVALID_PARAMETER);
  std::vector<std::uint8_t> big(200);
  // The size goes in as room and comes back as length, so it has to be set again after the failed
  // call changed it.
  capacity = big.size();
  // The metadata pointer is required even when the buffer is large enough.
  EXPECT_EQ(device.DoControlCode(LLD_CC_GET_BACKGROUND_DATA, nullptr, nullptr, nullptr, 0, big.data(), &capacity),
            LLD_ERR_INVALID_PARAMETER);
  ASSERT_EQ(device.DoControlCode(LLD_CC_GET_BACKGROUND_DATA, nullptr, meta.put(), nullptr, 0, big.data(), &capacity),
            LLD_OK);
  // The count drops from the 200 offered to the 100 stored, and the byte after them is still 0, so
  // nothing was written past the data.
  EXPECT_EQ(capacity, 100u);
  EXPECT_EQ(big[99], 0x42);
  EXPECT_EQ(big[100], 0);
  EXPECT_EQ(meta.view(), u"<Background/>");

  device.SetFirmware("1.23");
  ASSERT_EQ(device.DoControlCode(LLD_CC_GET_FIRMWARE_VERSION, nullptr, meta.put(), nullptr, 0, nullptr, nullptr),
            LLD_OK);
  EXPECT_EQ(meta.view(), u"1.23");
  EXPECT_EQ(device.DoControlCode(LLD_CC_GET_FIRMWARE_VERSION, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
            LLD_ERR_INVALID_PARAMETER);
  // A code that the base class does not know is reported as not implemented.
  EXPECT_EQ(device.DoControlCode(0x80000001, nullptr, meta.put(), nullptr, 0, nullptr, nullptr),
            LLD_ERR_NOT_IMPLEMENTED);
  std::size_t actual = 0;
  std::uint32_t boundary = 0;
  // The base class has no reading of its own; CMRVTavriumOEMLLD supplies it.
  EXPECT_EQ(device.Read(big.data(), &actual, meta.put(), &boundary), LLD_ERR_NOT_IMPLEMENTED);
  EXPECT_TRUE(device.ReservedQuery());
}

}  // namespace
}  // namespace lld
