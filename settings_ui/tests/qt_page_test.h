// The fixture of the settings tests: a private machine root, a Qt
// application on the platform the lane asks for (offscreen unless set), a
// preset folder of its own, and helpers for modal boxes.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/testing/temp_machine_root.h"

namespace settings_ui::testing {

class QtPageTest : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a device key under the imaging class with these values.
  void AddDeviceKey(const std::string& subkey, const std::string& halClsid, const std::string& friendlyName,
                    const std::string& halModel, const std::string& symbolicName = "usb#vid_1234&pid_5678#unit");

  // The Windows version the test's machine presents.
  void SetWindowsVersion(std::uint32_t major, std::uint32_t minor);

  std::unique_ptr<QApplication> m_App;
};

// What a modal box showed, and the button the helper pressed.
struct ModalSeen {
  bool shown = false;
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  std::vector<QString> buttons;  // the texts of its buttons, in the box's order
};

// Runs `action`; every message box it raises is recorded and answered with
// `answer` (the box's default/escape button when NoButton).
std::vector<ModalSeen> AnswerModals(const std::function<void()>& action,
                                    QMessageBox::StandardButton answer = QMessageBox::NoButton);

}  // namespace settings_ui::testing
