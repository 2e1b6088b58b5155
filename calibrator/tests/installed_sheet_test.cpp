// The property sheet on the machine a user has: the package installed by its
// installer, the scanner's node and HAL service made by the monitor, the
// settings plug-in and the in-process HAL module loaded from where the
// package put them. An open sheet's Set and Reset keep working when its HAL
// goes away under it: killed (the monitor starts it again) or restarted by
// an upgrade of the package.
#include <signal.h>

#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "emulator/core/bus.h"
#include "emulator/host/host_client.h"
#include "platform/files/path_mapping.h"
#include "platform/registry/registry_key.h"
#include "platform/service/service_control.h"
#include "platform/text/utf.h"
#include "settings_ui/module/module_base.h"
#include "settings_ui/testing/sheet_host.h"
#include "settings_ui/tests/package_table.h"
#include "settings_ui/tests/qt_page_test.h"
#include "tools/package_maker/tests/run_to_end.h"
#include "tools/system_programs/machine_setup.h"

namespace calibrator {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHalService = "DUNE9XHK_0000_0";
constexpr const char* kClassKey = "SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
constexpr std::uint32_t kLongWaitMs = 60000;

class InstalledSheet : public settings_ui::testing::QtPageTest {
 protected:
  void SetUp() override {
    QtPageTest::SetUp();
    system_programs::SetUpMachine(root());
    m_Bus = std::make_unique<emulator::HostClient>(root().run_dir(), emulator::default_host_program());
    Device("detach 1");  // the scanner comes after the package
    ASSERT_EQ(Installer(), 0u);
    Device("attach 1");
    ASSERT_NE(WaitForHal(0), 0u) << "the monitor never installed the scanner's HAL";
    ASSERT_TRUE(ReadDeviceKey());
    const platform::MappedPath plugin =
        platform::map_windows_path(settings_ui::testing::PackageInstallPath("DUNE9XQK.dll"), root());
    ASSERT_TRUE(plugin);
    m_PluginPath = plugin.host().string();
  }
  void TearDown() override {
    platform::RegistryKey services;
    if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
            .open("SYSTEM\\CurrentControlSet\\Services", platform::kKeyRead | platform::kKeyWow64_64Key, services) ==
        platform::kErrorSuccess) {
      std::string name;
      for (std::uint32_t i = 0; services.enum_key(i, name) == platform::kErrorSuccess; ++i) {
        platform::ServiceStatus status;
        platform::stop_service_and_wait(name, 20000, status);
      }
    }
    m_Bus.reset();
    QtPageTest::TearDown();
  }

  std::string Device(const std::string& command) {
    std::string reply;
    EXPECT_TRUE(m_Bus->control(command, reply).ok) << command << ": " << reply;
    return reply;
  }
  std::string PowerOff() {
    const std::string state = Device("state 1");
    const std::size_t at = state.find("power_off=");
    return at == std::string::npos ? std::string() : state.substr(at + 10, state.find('\n', at) - at - 10);
  }
  // The package's installer run on the machine: an install, or with the
  // package installed an upgrade (one transaction that replaces it).
  std::uint32_t Installer() {
    const fs::path report = root().directory() / ("installer" + std::to_string(++m_Runs) + ".txt");
    return package_maker::testing::RunToEnd({SEQUENCE_RUNNER_PROGRAM, PACKAGE_FILE, "install"}, report);
  }
  // The HAL service's process once it runs in another process than `gone`;
  // 0 when it does not within the wait.
  static std::uint32_t WaitForHal(std::uint32_t gone) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
      platform::ServiceStatus status;
      if (platform::query_service_status(kHalService, status) == platform::kErrorSuccess) {
        if (status.current_state == platform::kServiceRunning && status.process_id != gone) return status.process_id;
        // Its next state change, or a look again soon (a service being
        // installed or started anew by the monitor).
        platform::wait_for_service_state(kHalService, platform::kServicePaused, 100, status);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    return 0;
  }
  bool ReadDeviceKey() {
    platform::RegistryKey classKey;
    if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
            .open(kClassKey, platform::kKeyRead, classKey) != platform::kErrorSuccess) {
      return false;
    }
    std::string subkey;
    for (std::uint32_t i = 0; classKey.enum_key(i, subkey) == platform::kErrorSuccess; ++i) {
      platform::RegistryKey device;
      std::string name;
      if (classKey.open(subkey, platform::kKeyRead, device) != platform::kErrorSuccess ||
          device.get_string("SymbolicName", name) != platform::kErrorSuccess ||
          name.find(emulator::kDefaultSerial) == std::string::npos) {
        continue;
      }
      return device.get_string("HAL_CLSID", m_HalClsid) == platform::kErrorSuccess &&
             device.get_string("INPROC_CLSID", m_InprocClsid) == platform::kErrorSuccess;
    }
    return false;
  }

  std::unique_ptr<emulator::HostClient> m_Bus;
  std::string m_PluginPath;
  std::string m_HalClsid;
  std::string m_InprocClsid;
  int m_Runs = 0;
};

TEST_F(InstalledSheet, SetAndResetWorkOnTheSameSheetAfterTheHalIsKilledAndAfterAnUpgrade) {
  settings_ui::testing::SheetHost host(QString::fromStdString(m_PluginPath));
  QString error;
  ASSERT_TRUE(host.Load(&error)) << error.toStdString();
  host.show();
  ASSERT_TRUE(host.AddPage(settings_ui::kDevicePage, platform::utf8_to_utf16(m_InprocClsid).value(),
                           platform::utf8_to_utf16(m_HalClsid).value()));
  QWidget* page = host.PageWindow(settings_ui::kDevicePage);
  auto* minutes = page->findChild<QSpinBox*>(QStringLiteral("m_spnScnrCfgPwrOff"));
  auto* set = page->findChild<QPushButton*>(QStringLiteral("m_btnScnrCfgOffTimeoutSet"));
  auto* reset = page->findChild<QPushButton*>(QStringLiteral("m_btnScnrCfgOffTimeoutReset"));
  ASSERT_TRUE(minutes && set && reset);

  // Set a time, then Reset it to the scanner's default: no box but Reset's
  // question, and the scanner has each.
  const auto setAndReset = [&](int value, const std::string& when) {
    SCOPED_TRACE(when);
    minutes->setValue(value);
    std::vector<settings_ui::testing::ModalSeen> boxes =
        settings_ui::testing::AnswerModals([&] { QTest::mouseClick(set, Qt::LeftButton); });
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    EXPECT_EQ(PowerOff(), std::to_string(value));
    boxes = settings_ui::testing::AnswerModals([&] { QTest::mouseClick(reset, Qt::LeftButton); }, QMessageBox::Yes);
    ASSERT_EQ(boxes.size(), 1u) << boxes.back().text.toStdString();
    EXPECT_EQ(boxes[0].icon, QMessageBox::Question);
    EXPECT_NE(PowerOff(), std::to_string(value));
    EXPECT_EQ(minutes->value() == minutes->minimum() ? std::string("0") : std::to_string(minutes->value()), PowerOff());
  };
  setAndReset(45, "opened");
  const std::uint32_t first = WaitForHal(0);
  ASSERT_NE(first, 0u);

  // The HAL is killed; the monitor starts it again.
  ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
  const std::uint32_t second = WaitForHal(first);
  ASSERT_NE(second, 0u) << "the monitor did not start the HAL again";
  setAndReset(50, "after the HAL was killed");

  // The package is upgraded under the open sheet.
  ASSERT_EQ(Installer(), 0u);
  ASSERT_NE(WaitForHal(0), 0u);
  setAndReset(55, "after an upgrade");
}

}  // namespace
}  // namespace calibrator
