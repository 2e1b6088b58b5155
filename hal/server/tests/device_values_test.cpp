// The device values: which stored values a reader takes, what a writer
// stores, and the nine values of server registration.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hal/process/hal_instance_table.h"
#include "hal/server/device_values.h"
#include "platform/registry/registry_key.h"
#include "platform/testing/temp_machine_root.h"

namespace hal {
namespace {

using namespace platform;

// Checks ReadDeviceKeyValue, WriteDeviceKeyValue and SetCLSID against the registry of a test
// machine root. SetUp creates the device key, and the tests use key_ to plant raw values or
// inspect what was stored, so that the functions are not checked only against each other. The
// tests for a missing key use "0009", which is not created here, and confirm that it is still
// absent afterwards.
const std::string kDeviceKey = std::string(kImagingClassKey) + "0003";

// Widens each character to a little-endian UTF-16 unit by adding a zero byte, which is right for
// ASCII only. "abc" becomes 6 bytes, or 8 with the terminator.
std::vector<std::uint8_t> utf16_bytes(const std::string& ascii, bool terminated) {
  std::vector<std::uint8_t> bytes;
  for (char c : ascii) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(0);
  }
  if (terminated) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

class DeviceValues : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    // The functions under test fail without this key, so a test must not go on if it cannot be
    // made.
    ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine).create(kDeviceKey, kKeyAllAccess, key_), kErrorSuccess);
  }
  RegistryKey key_;
};

TEST_F(DeviceValues, ReadTakesOnlyTerminatedStringsThatFitTheBuffer) {
  // These two lengths lie on either side of the limit: 259 characters and a terminator take 520
  // bytes and fit, 260 with one take 522 and do not. The unterminated row also has 520 bytes, so
  // it shows that size alone is not enough.
  const std::string s259(259, 'x');
  const std::string s260(260, 'y');
  const struct {
    const char* label;
    bool stored;
    RegType type;
    std::vector<std::uint8_t> data;
    HRESULT hr;
    std::string read;
  } cases[] = {
      {"absent", false, kRegSz, {}, E_FAIL, "before"},
      {"259 characters", true, kRegSz, utf16_bytes(s259, true), S_OK, s259},
      {"260 characters", true, kRegSz, utf16_bytes(s260, true), E_FAIL, "before"},
      {"260 characters unterminated (520 bytes)", true, kRegSz, utf16_bytes(s260, false), E_FAIL, "before"},
      {"expandable string", true, kRegExpandSz, utf16_bytes("%SystemRoot%", true), S_OK, "%SystemRoot%"},
      {"DWORD", true, kRegDword, {1, 0, 0, 0}, E_FAIL, "before"},
      {"binary that looks like a string", true, kRegBinary, utf16_bytes("abc", true), E_FAIL, "before"},
      {"multi-string", true, kRegMultiSz, utf16_bytes("abc", true), E_FAIL, "before"},
      {"unterminated", true, kRegSz, utf16_bytes("abc", false), E_FAIL, "before"},
      {"odd length", true, kRegSz, {'a', 0, 0}, E_FAIL, "before"},
      {"one byte", true, kRegSz, {0}, E_FAIL, "before"},
      {"empty", true, kRegSz, {}, S_OK, ""},
      {"just the terminator", true, kRegSz, {0, 0}, S_OK, ""},
      {"ends at its first NUL", true, kRegSz, {'a', 0, 0, 0, 'b', 0, 0, 0}, S_OK, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the previous row's value, on which the "absent" row depends. The result is ignored
    // because there may be nothing to delete.
    key_.delete_value("Value");
    if (c.stored) {
      ASSERT_EQ(key_.set_value("Value", c.type, c.data), kErrorSuccess);
    }
    // A marker no row stores: finding it again after a failed read proves the output was left
    // alone.
    std::string out = "before";
    EXPECT_EQ(ReadDeviceKeyValue(kDeviceKey, "Value", &out), c.hr);
    EXPECT_EQ(out, c.read);
  }
}

TEST_F(DeviceValues, ReadAndWriteFailWithoutTheDeviceKey) {
  const std::string missing = std::string(kImagingClassKey) + "0009";
  std::string out = "before";
  EXPECT_EQ(ReadDeviceKeyValue(missing, "FriendlyName", &out), E_FAIL);
  EXPECT_EQ(ReadDeviceKeyValue("", "FriendlyName", &out), E_FAIL);
  EXPECT_EQ(out, "before");
  EXPECT_EQ(WriteDeviceKeyValue(missing, "SerialNumber", "abc"), E_FAIL);
  RegistryKey none;
  // The failed write must not have created the key as a side effect.
  EXPECT_EQ(RegistryKey::predefined(RootKey::LocalMachine).open(missing, kKeyRead, none), kErrorFileNotFound);
}

TEST_F(DeviceValues, WriteStoresATerminatedString) {
  ASSERT_EQ(WriteDeviceKeyValue(kDeviceKey, "SerialNumber", "a1b2c3"), S_OK);
  RegistryValue value;
  ASSERT_EQ(key_.query_value("SerialNumber", value), kErrorSuccess);
  EXPECT_EQ(value.type, kRegSz);
  // Six characters and the terminator, so 14 bytes in all.
  EXPECT_EQ(value.data, utf16_bytes("a1b2c3", true));
  ASSERT_EQ(WriteDeviceKeyValue(kDeviceKey, "SerialNumber", ""), S_OK);
  std::string out = "before";
  // An empty string is a stored value and reads back with S_OK, unlike an absent one, which fails
  // and keeps "before".
  EXPECT_EQ(ReadDeviceKeyValue(kDeviceKey, "SerialNumber", &out), S_OK);
  EXPECT_EQ(out, "");
}

TEST_F(DeviceValues, SetCLSIDWritesTheNineValuesInOrderOverHandEdits) {
  // Given in lower case; the expected HAL_CLSID is in upper case with braces.
  const CLSID clsid = guid("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}");
  ASSERT_EQ(SetCLSID(kDeviceKey, clsid), S_OK);
  // Changes one string and the one DWORD between two calls, so the second call has to overwrite
  // values that exist, not just add missing ones.
  ASSERT_EQ(key_.set_string("CONFIG_UI", "edited.dll"), kErrorSuccess);
  ASSERT_EQ(key_.set_dword("STI_ESC", 7), kErrorSuccess);
  ASSERT_EQ(SetCLSID(kDeviceKey, clsid), S_OK);

  const struct {
    const char* name;
    RegType type;
    std::vector<std::uint8_t> data;
  } expected[] = {
      {"HAL_CLSID", kRegSz, utf16_bytes("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}", true)},
      {"INPROC_CLSID", kRegSz, utf16_bytes("{75C90264-6FAB-4C68-91AF-27A8CCBC8D27}", true)},
      {"CONFIG_UI", kRegSz, utf16_bytes("DUNE9XQK.dll", true)},
      {"WIA_DRIVER", kRegSz, utf16_bytes("DUNE9XWIAT.DLL", true)},
      {"WIA_UI", kRegSz, utf16_bytes("DUNE9XWUI.DLL", true)},
      {"FIRMWARE_UPDATER", kRegSz, utf16_bytes("MRVFWUpd.exe", true)},
      {"COLOR_QA", kRegSz, utf16_bytes("ColorQA.xml", true)},
      {"STI_ESC", kRegDword, {0, 0, 0, 0}},
      {"IMAGE_PROCESSING", kRegSz, utf16_bytes("OEM1", true)},
  };
  std::uint32_t index = 0;
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    RegistryValue value;
    // Reading by index instead of by name checks the order as well as the contents.
    ASSERT_EQ(key_.enum_value(index++, value), kErrorSuccess);
    EXPECT_EQ(value.name, e.name);
    EXPECT_EQ(value.type, e.type);
    EXPECT_EQ(value.data, e.data);
  }
  RegistryValue extra;
  // The index is now 9, and finding nothing there shows that no further value was written.
  EXPECT_EQ(key_.enum_value(index, extra), kErrorNoMoreItems);
}

TEST_F(DeviceValues, SetCLSIDReportsAFailingWriteAndStillWritesTheRest) {
  // The store refuses one value, as a full or damaged disk would.
  ASSERT_EQ(key_.set_string("Seed", "x"), kErrorSuccess);  // the store exists
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(root().machine_db().c_str(), &db), SQLITE_OK);
  // The trigger aborts only the insert of COLOR_QA; writes of other names go through.
  const char* refuse =
      "CREATE TRIGGER refuse_color_qa BEFORE INSERT ON registry_values WHEN NEW.name = 'COLOR_QA' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;";
  int rc = sqlite3_exec(db, refuse, nullptr, nullptr, nullptr);
  // Closed before the result is checked, since a failing ASSERT leaves the test at once and would
  // leak the connection.
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK);

  EXPECT_TRUE(FAILED(SetCLSID(kDeviceKey, HalInstanceTable[0].clsid)));
  std::string out;
  EXPECT_EQ(ReadDeviceKeyValue(kDeviceKey, "COLOR_QA", &out), E_FAIL);
  // IMAGE_PROCESSING comes ninth and COLOR_QA seventh, so its presence proves that SetCLSID went
  // on after the refused write.
  EXPECT_EQ(ReadDeviceKeyValue(kDeviceKey, "IMAGE_PROCESSING", &out), S_OK);
  EXPECT_EQ(out, "OEM1");
}

TEST_F(DeviceValues, SetCLSIDWithoutTheDeviceKeyFailsAndCreatesNothing) {
  const std::string missing = std::string(kImagingClassKey) + "0009";
  EXPECT_EQ(SetCLSID(missing, HalInstanceTable[0].clsid), E_FAIL);
  // An empty path is refused like a missing key.
  EXPECT_EQ(SetCLSID("", HalInstanceTable[0].clsid), E_FAIL);
  RegistryKey none;
  EXPECT_EQ(RegistryKey::predefined(RootKey::LocalMachine).open(missing, kKeyRead, none), kErrorFileNotFound);
}

}  // namespace
}  // namespace hal
