// A machine root with the whole road under the calibration tool: a new
// system's machine (its registration tools, the framework's x64 and x86
// memory managers), the emulated scanner, the OEM library and the adapter,
// the scanner installed with its HAL as a service, the in-process HAL
// module's x64 and x86 copies installed and registered by the installer's
// pass, and the settings plug-in and the tool where the package's file table
// installs them (so the code that looks for them finds them there).
#pragma once

#include <QProcess>
#include <QStringList>

#include <memory>
#include <string>

#include "emulator/host/host_client.h"
#include "hal/interface/mrvhal.h"
#include "platform/com/com_ptr.h"
#include "settings_ui/tests/qt_page_test.h"

namespace calibrator::testing {

class RoadMachine : public settings_ui::testing::QtPageTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A control command of the emulated bus; its reply.
  std::string Device(const std::string& command);
  // One value of the scanner's `state` lines ("" when absent).
  std::string DeviceState(const std::string& key);
  // The HAL service's process, 0 while none runs.
  int HalProcessId();
  // Ends the HAL service's process, stopped or not, and waits until it is gone.
  void KillHal();
  // Stops the HAL service's process `pid` (SIGSTOP) and waits until it has
  // stopped: the stop takes effect some time after kill() returns, and a call
  // sent before that is still answered. False when it did not stop.
  static bool StopHal(int pid);

  // Runs the installed tool to its end: its exit code as an 8-bit parent reads it.
  int RunTool(const QStringList& arguments, QString* errors = nullptr);
  // A client of the HAL in this process that connects and holds the scanner's lock.
  platform::ComPtr<hal::IMRVHAL> HoldScanner();

  std::string m_SymbolicName;
  std::string m_HalClsid;
  std::string m_InprocClsid;
  std::string m_ToolPath;    // the installed tool on the host
  std::string m_PluginPath;  // the installed settings plug-in on the host

 private:
  std::unique_ptr<emulator::HostClient> m_Bus;
};

}  // namespace calibrator::testing
