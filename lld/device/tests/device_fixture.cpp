// The device objects' fake machine.
#include "lld/device/tests/device_fixture.h"

#include "lld/settings/oem_settings_cache.h"
#include "platform/text/bstr.h"

namespace lld::testing {

// Builds the fake machine the device tests run on and wraps the raw control call for them. Setup
// runs the base fixture first, then installs the full fake library, registers a device and empties
// the process-wide settings cache, so no test starts with records an earlier one read. The helpers
// fill just the argument slots their kind of code uses and pass the device's result back.
void DeviceFixture::SetUp() {
  OemFixture::SetUp();
  InstallLibrary(FAKE_OEM_FULL);
  RegisterDevice("AB12");
  ResetSettingsCacheForTesting();
}

LLDError DeviceFixture::Control(TestDevice& device, std::uint32_t code, std::initializer_list<std::uint32_t> in) {
  std::vector<std::uint32_t> buffer(in);
  platform::Bstr out;
  std::size_t size = 0;
  return device.DoControlCode(code, nullptr, out.put(), buffer.empty() ? nullptr : buffer.data(), buffer.size() * 4,
                              nullptr, &size);
}

std::uint32_t DeviceFixture::ReportedStatus(TestDevice& device) {
  // Starts at a value no state has, so an answer left unwritten can't pass for one.
  std::uint32_t status = 0xFFFFFFFF;
  std::size_t size = sizeof status;
  EXPECT_EQ(device.DoControlCode(LLD_CC_GET_STATUS, nullptr, nullptr, nullptr, 0, &status, &size), LLD_OK);
  EXPECT_EQ(size, 4u);
  return status;
}

LLDError DeviceFixture::StringControl(TestDevice& device, std::uint32_t code, std::string& text) {
  platform::Bstr out;
  std::size_t size = 0;
  LLDError result = device.DoControlCode(code, nullptr, out.put(), nullptr, 0, nullptr, &size);
  text = out.to_utf8().value_or("<not utf-16>");
  return result;
}

LLDError DeviceFixture::SetCurrent(TestDevice& device, const std::string& text) {
  std::optional<platform::Bstr> in = platform::Bstr::from_utf8(text);
  std::size_t size = 0;
  return device.DoControlCode(LLD_CC_SET_CURRENT, in->get(), nullptr, nullptr, 0, nullptr, &size);
}

}  // namespace lld::testing
