// The fake OEM library's machine, registry key and device-on event.
#include "lld/oem/tests/oem_fixture.h"

#include <fstream>

#include "lld/util/device_class_key.h"
#include "lld/util/device_on_event.h"
#include "platform/registry/registry_key.h"
#include "platform/testing/install_file.h"

namespace lld::testing {

// Sets up the machine a test runs on and reads back what the fake library did there. The script
// and the log are plain files in the machine root, and they link the test to the library. The
// device-on event is created signalled and kept in a member, so the device counts as present until
// a test resets it.
void OemFixture::SetUp() {
  platform::Created<platform::Event> event =
      platform::Event::create(platform::EventReset::kManual, true, DeviceOnEventName(kDevicePath));
  ASSERT_TRUE(event.ok());
  m_DeviceOn = std::move(event.object);
}

void OemFixture::InstallLibrary(const char* built) {
  platform::testing::install_file(root(), built, "C:\\Windows\\System32\\DUNE9X.DLL");
}

// The temporary stream closes at the end of the statement, so the script is complete on disk when
// this returns; an earlier script is replaced.
void OemFixture::WriteScript(const std::string& text) { std::ofstream(HostPath("fake_oem.script")) << text; }

void OemFixture::RegisterDevice(const std::string& serial, const std::string& subkey) {
  platform::RegistryKey key;
  ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                .create(std::string(kImageClassKey) + "\\" + subkey, platform::kKeyAllAccess, key),
            platform::kErrorSuccess);
  ASSERT_EQ(key.set_string("SymbolicName", kDevicePath), platform::kErrorSuccess);
  // An empty serial writes no value, but it does not remove one left by an earlier call.
  if (!serial.empty()) {
    ASSERT_EQ(key.set_string("SerialNumber", serial), platform::kErrorSuccess);
  }
}

std::vector<std::string> OemFixture::TakeLog() {
  std::ifstream in(HostPath("fake_oem.log"));
  std::vector<std::string> lines;
  std::string line;
  std::size_t index = 0;
  while (std::getline(in, line)) {
    // The file is read from the top each time: with 3 lines seen and 5 present, indexes 3 and 4
    // are returned.
    if (index++ >= m_LogLinesSeen) lines.push_back(line);
  }
  m_LogLinesSeen = index;
  return lines;
}

std::vector<std::string> OemFixture::Calls(const std::vector<std::string>& log, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : log) {
    // Searching backwards from position 0 can match only at the start. The prefix
    // "GetScannerStatus" therefore also picks up "GetScannerStatusEx".
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

std::string OemFixture::HostPath(const char* name) const { return (root().directory() / name).string(); }

}  // namespace lld::testing
