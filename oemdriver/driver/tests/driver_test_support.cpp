// The driver tests' helpers.
#include "oemdriver/driver/tests/driver_test_support.h"

#include <fstream>
#include <sstream>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/debuglog/debug_settings.h"
#include "platform/registry/registry_key.h"

namespace oem::testing {

// The state is put back field by field, so a field added to DriverState carries over from test to
// test until it is reset here too.
void ResetDriverState() {
  DriverState& state = Driver();
  state.DestroyDeviceList();
  state.ClearStatusAndMessage();
  // Left true, this would make the next calibration query skip the start command and only poll.
  state.CalibrationPollStarted = false;
  state.CalibrationDone = false;
  state.APjobWorking = false;
  state.target_name.clear();
  state.device = {};
  state.scan.Reset();
  state.io_timings = {};
  state.poll_timings = {};
}

void DriverTest::SetUp() { ResetDriverState(); }

void DriverTest::TearDown() {
  ResetDriverState();
  CloseDebugLog();
}

namespace {
// Must name the same folder as the SAVEPATH value written in EnableDebugLog, seen from the host's
// side.
std::filesystem::path LogFile(const platform::MachineRoot& root) {
  return root.drive_c() / "logs" / kDebugLogFileName;
}
}  // namespace

void EnableDebugLog(const platform::MachineRoot& root) {
  std::filesystem::create_directories(LogFile(root).parent_path());
  platform::RegistryKey key;
  ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                .create(kDebugSettingsKey, platform::kKeyAllAccess, key),
            platform::kErrorSuccess);
  key.set_string("SAVEPATH", "C:\\logs");
  key.set_dword("DEBUGLEVEL", 1);
  key.set_dword("BUFFERED_LOG", 0);
}

// A file that cannot be opened gives an empty string, not a failure.
std::string ReadDebugLog(const platform::MachineRoot& root) {
  std::ifstream in(LogFile(root), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t CountLines(const std::string& log, const std::string& text) {
  std::size_t count = 0;
  // Goes on behind each match, so overlapping matches count once. The text must not be empty, or
  // the search would never advance.
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
  return count;
}

ScriptedIo& DriverTest::InstallScriptedDevice() {
  DriverState& state = Driver();
  auto io = std::make_unique<ScriptedIo>();
  // Taken before the pointer is moved into the list. The object itself stays where it is, so the
  // reference holds as long as the list keeps the device.
  ScriptedIo& scripted = *io;
  FullDeviceRecord record;
  record.SetKind(kDeviceKindUsb);
  record.SetVendorId(kDune9xVendorId);
  record.SetProductId(kDune9xProductId);
  record.SetLockName(LockNameForHandle(1));
  record.SetHandle(1);
  EXPECT_TRUE(scripted.InitializeDevice(record));
  // A second call replaces the earlier list, so references from earlier calls must not be used any
  // more.
  state.device_list = std::make_unique<ScannerDeviceList>();
  state.device_list->Append(std::move(io), CreateDuneskipper9X(), record);
  state.SetCurrent(state.device_list->Nodes().front().get());
  return scripted;
}

}  // namespace oem::testing
