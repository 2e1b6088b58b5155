// The adapter module, the OEM library and the emulated scanner of the road tests.
#include "lld/plugin/tests/adapter_road_fixture.h"

#include "emulator/core/bus.h"
#include "lld/plugin/tests/plugin_fixture.h"
#include "lld/settings/tests/settings_fixture.h"
#include "lld/util/device_class_key.h"
#include "lld/util/device_on_event.h"
#include "platform/registry/registry_key.h"
#include "platform/testing/install_file.h"
#include "platform/text/bstr.h"

namespace lld::testing {

// Builds the machine state first and loads the adapter last: the OEM library, the registry record
// with the scanner's path and serial, and the device-on event are all in place before the module
// is loaded and its two exports are resolved. Open, Lock, Status and Edit all go through Call,
// which turns the error XML into a number. Open also records its handles, which TearDown closes.
void AdapterRoadTest::SetUp() {
  BridgeDeviceTest::SetUp();
  platform::testing::install_file(root(), OEM_LIBRARY_FILE, "C:\\Windows\\System32\\DUNE9X.DLL");
  platform::RegistryKey key;
  ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                .create(std::string(kImageClassKey) + "\\0000", platform::kKeyAllAccess, key),
            platform::kErrorSuccess);
  ASSERT_EQ(key.set_string("SymbolicName", kScannerPath), platform::kErrorSuccess);
  ASSERT_EQ(key.set_string("SerialNumber", emulator::kDefaultSerial), platform::kErrorSuccess);
  auto event = platform::Event::create(platform::EventReset::kManual, true, DeviceOnEventName(kScannerPath));
  ASSERT_TRUE(event.ok());
  // Kept in a member so that the event object outlives SetUp.
  deviceOn_ = std::move(event.object);
  platform::testing::install_file(root(), DUNE9XK_PATH, "C:\\Windows\\System32\\DUNE9XK.dll");
  platform::ModuleError error;
  adapter_ = platform::Library::load("DUNE9XK.dll", &error);
  ASSERT_TRUE(adapter_) << error.detail;
  control_ = adapter_->function<LldControlFunction>(kLldControlExport);
  read_ = adapter_->function<LldReadFunction>(kLldReadExport);
  ASSERT_TRUE(control_ && read_);
}

void AdapterRoadTest::TearDown() {
  // Has to run before the reset, because control_ points into the loaded module. The results are
  // ignored, so a failing close does not fail the test.
  for (LldHandle handle : handles_) Call(handle, LLD_CC_CLOSE_DEVICE);
  adapter_.reset();
  BridgeDeviceTest::TearDown();
}

int AdapterRoadTest::Call(LldHandle handle, std::uint32_t code, const std::string* in, std::string* out,
                          const void* buffer, std::uint32_t size, void* outBuffer, std::uint32_t* outSize) {
  std::optional<platform::Bstr> text;
  if (in != nullptr) text = platform::Bstr::from_utf8(*in);
  platform::BSTR outText = nullptr;
  platform::BSTR error = nullptr;
  // The export's own return value is dropped; the result is read from the error XML instead.
  control_(handle, code, text ? text->get() : nullptr, out != nullptr ? &outText : nullptr, buffer, size, outBuffer,
           outSize, &error);
  if (out != nullptr) *out = Utf8(outText);
  const std::vector<std::string> codes = TextsOf(Utf8(error), "/Result/ErrorCode");
  // Both strings are the caller's to free, and only after their text has been copied out above.
  // SysFreeString accepts null.
  platform::SysFreeString(outText);
  platform::SysFreeString(error);
  // -1 marks an answer without any ErrorCode element, which keeps it apart from 0, the code of a
  // success.
  return codes.empty() ? -1 : std::stoi(codes.front());
}

LldHandle AdapterRoadTest::Open() {
  LldHandle handle = 0;
  std::uint32_t size = sizeof handle;
  const std::string path = kScannerPath;
  EXPECT_EQ(Call(0, LLD_CC_OPEN_DEVICE, &path, nullptr, nullptr, 0, &handle, &size), 0);
  handles_.push_back(handle);
  return handle;
}

int AdapterRoadTest::Lock(LldHandle handle, std::uint32_t timeout) {
  return Call(handle, LLD_CC_LOCK_SCANNER, nullptr, nullptr, &timeout, sizeof timeout);
}

std::uint32_t AdapterRoadTest::Status(LldHandle handle) {
  // Preset so that a call that writes nothing yields 99 and not an indeterminate value.
  std::uint32_t status = 99;
  std::uint32_t size = sizeof status;
  EXPECT_EQ(Call(handle, LLD_CC_GET_STATUS, nullptr, nullptr, nullptr, 0, &status, &size), 0);
  return status;
}

// Reads the whole settings document, replaces one part and writes it all back. Any non-zero code
// fails, including one for an adjusted value. A failed ASSERT leaves only this helper, so the
// calling test carries on.
void AdapterRoadTest::Edit(LldHandle handle, const std::string& xpath, const std::string& fragment) {
  std::string current;
  ASSERT_EQ(Call(handle, LLD_CC_GET_CURRENT, nullptr, &current), 0);
  const std::string edited = Replace(current, xpath, fragment);
  ASSERT_EQ(Call(handle, LLD_CC_SET_CURRENT, &edited), 0) << xpath;
}

}  // namespace lld::testing
