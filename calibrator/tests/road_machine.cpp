// The whole road's machine for the calibration tool's tests.
#include "calibrator/tests/road_machine.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "calibrator/tests/package_copies.h"
#include "calibrator/tests/tool_process.h"
#include "common/util/vendor_folders.h"
#include "emulator/core/bus.h"
#include "hal/interface/mrvhal_codes.h"
#include "hal/remote/imrvhal_marshal.h"
#include "platform/com/class_registry.h"
#include "platform/com/guid.h"
#include "platform/com/variant.h"
#include "platform/files/path_mapping.h"
#include "platform/process/process.h"
#include "platform/registry/registry_key.h"
#include "platform/service/service_control.h"
#include "platform/testing/install_file.h"
#include "settings_ui/tests/package_table.h"
#include "tools/device_install/scanner_installation.h"
#include "tools/system_programs/machine_setup.h"

namespace calibrator::testing {

namespace {

constexpr const char* kSystem = "C:\\Windows\\System32\\";
constexpr const char* kHalService = "DUNE9XHK_0000_0";
constexpr const char* kClassKey = "SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000";

}  // namespace

void RoadMachine::SetUp() {
  QtPageTest::SetUp();
  m_SymbolicName = std::string("\\\\?\\usb#vid_e7a2&pid_04dd#") + emulator::kDefaultSerial +
                   "#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  // A new system's machine: its registration tools and the framework's
  // memory managers (the 32-bit one for the x86 tool), and the USB bridge.
  system_programs::SetUpMachine(root());
  m_Bus = std::make_unique<emulator::HostClient>(root().run_dir(), emulator::default_host_program());
  Device("list");
  platform::testing::install_file(root(), OEM_LIBRARY_FILE, std::string(kSystem) + "DUNE9X.DLL");
  platform::testing::install_file(root(), ADAPTER_FILE, std::string(kSystem) + "DUNE9XK.dll");

  // The scanner's installation: its node, its values and its HAL service,
  // whose registration writes the HAL's own device values.
  device_install::InstalledScanner installed;
  ASSERT_EQ(device_install::install_scanner(
                root(), {m_SymbolicName, "0000", 0, "Kestrelon Duneskipper 9X", HAL_PROGRAM_FILE}, installed),
            platform::kErrorSuccess);
  // The in-process HAL module's x64 and x86 copies, as the package installs
  // and registers them.
  const std::string copies = InstallPackageCopies(root(), "DUNE9XIP.dll", INPROC_FILE);
  ASSERT_TRUE(copies.empty()) << copies;
  // The plug-in and the tool where the package's file table puts them.
  const std::string pluginPath = settings_ui::testing::PackageInstallPath("DUNE9XQK.dll");
  const std::string toolPath = settings_ui::testing::PackageInstallPath("MRVScannerCalibrator.exe");
  ASSERT_FALSE(pluginPath.empty());
  ASSERT_FALSE(toolPath.empty());
  m_PluginPath = platform::testing::install_file(root(), PLUGIN_FILE, pluginPath).string();
  m_ToolPath = platform::testing::install_file(root(), CALIBRATOR_PROGRAM, toolPath).string();

  platform::RegistryKey key;
  ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine).open(kClassKey, platform::kKeyRead, key),
            platform::kErrorSuccess);
  ASSERT_EQ(key.get_string("HAL_CLSID", m_HalClsid), platform::kErrorSuccess);
  ASSERT_EQ(key.get_string("INPROC_CLSID", m_InprocClsid), platform::kErrorSuccess);
  hal::register_imrvhal_marshaler();
  EnableToolLog(root());
}

void RoadMachine::TearDown() {
  // A HAL stopped or left running by a test goes with its machine.
  KillHal();
  m_Bus.reset();
  QtPageTest::TearDown();
}

std::string RoadMachine::Device(const std::string& command) {
  std::string reply;
  EXPECT_TRUE(m_Bus->control(command, reply).ok) << command << ": " << reply;
  return reply;
}

std::string RoadMachine::DeviceState(const std::string& key) {
  std::istringstream lines(Device("state 1"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return {};
}

int RoadMachine::HalProcessId() {
  platform::ServiceStatus status;
  if (platform::query_service_status(kHalService, status) != platform::kErrorSuccess) return 0;
  return status.current_state == platform::kServiceStopped ? 0 : static_cast<int>(status.process_id);
}

void RoadMachine::KillHal() {
  const int pid = HalProcessId();
  if (pid <= 0) return;
  ::kill(pid, SIGCONT);
  ::kill(pid, SIGKILL);
  platform::ServiceStatus status;
  EXPECT_EQ(platform::wait_for_service_state(kHalService, platform::kServiceStopped, 30000, status),
            platform::kErrorSuccess);
}

bool RoadMachine::StopHal(int pid) {
  if (pid <= 0 || ::kill(pid, SIGSTOP) != 0) return false;
  // Started by this process's service manager, the HAL is its child: its
  // stop is an event to wait for, left waitable for the manager.
  siginfo_t info{};
  int waited;
  do {
    waited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOWAIT);
  } while (waited != 0 && errno == EINTR);
  if (waited == 0) return info.si_code == CLD_STOPPED;
  if (errno != ECHILD) return false;
  // Started by another process (a tool's activation): its state as the
  // system shows it, until it reads stopped.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const std::size_t end = line.rfind(')');  // the state follows the name
    if (end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'T') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

int RoadMachine::RunTool(const QStringList& arguments, QString* errors) {
  return RunCalibratorProgram(QString::fromStdString(m_ToolPath), arguments, errors);
}

platform::ComPtr<hal::IMRVHAL> RoadMachine::HoldScanner() {
  platform::ComPtr<hal::IMRVHAL> client;
  platform::CLSID clsid{};
  const std::optional<platform::Bstr> text = platform::Bstr::from_utf8(m_HalClsid);
  if (!text || platform::CLSIDFromString(text->get(), &clsid) != platform::S_OK) {
    ADD_FAILURE() << "HAL_CLSID " << m_HalClsid;
    return client;
  }
  EXPECT_EQ(platform::CoCreateInstance(clsid, nullptr, platform::CLSCTX_LOCAL_SERVER, hal::IMRVHAL::kIid,
                                       client.put_void()),
            platform::S_OK);
  if (!client) return client;
  platform::Bstr out;
  platform::Variant pid = platform::Variant::of_ui4(platform::current_process_id());
  platform::Variant none;
  EXPECT_EQ(client->Control(hal::MRVHAL_CC_SET_PROCESS_ID, nullptr, out.put(), pid.get(), none.get()), platform::S_OK);
  EXPECT_EQ(client->Control(hal::MRVHAL_CC_CONNECT, nullptr, out.put(), none.get(), none.get()), platform::S_OK);
  std::int32_t status = 0;
  EXPECT_EQ(client->LockScanner(static_cast<std::int32_t>(platform::current_process_id()), &status, 5000),
            platform::S_OK);
  return client;
}

}  // namespace calibrator::testing
