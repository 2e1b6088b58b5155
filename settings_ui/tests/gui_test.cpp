// The device page in a real X window (run under Xvfb): key presses on the
// power-off box and the Set and Reset boxes on screen.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QSpinBox>
#include <QStyleFactory>
#include <QTest>

#include <cstdlib>

#include "hal/interface/mrvhal_codes.h"
#include "settings_ui/module/kh_scanner_qt_module.h"
#include "settings_ui/testing/fake_mrvhal.h"
#include "settings_ui/tests/qt_page_test.h"

namespace settings_ui {
namespace {

using testing::FakeHalRegistration;
using testing::FakeHalScript;

// Shows the device page in an exposed window, sends it real key and mouse events and reads back
// what the user would see. The fixture registers a device key, scripts a HAL whose settings put
// the power-off time at 0, and gives both to the module before showing it. Each test then finds
// its widgets by object name, so renaming one in the page breaks the lookup here.
constexpr const char* kClsid = "{22223333-4444-5555-6666-777788889999}";
const std::string kSettings =
    "<Scanner><HardwareSettings><OffTimeout><Range><Value Minimum=\"0\" Maximum=\"4320\" Step=\"1\" "
    "Default=\"0\">0</Value></Range></OffTimeout></HardwareSettings></Scanner>";

class GuiDevicePage : public testing::QtPageTest {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    // The skip leaves SetUp at once, but googletest still runs TearDown, so the pointers reset
    // there may be empty.
    if (display == nullptr || *display == 0) GTEST_SKIP() << "needs an X server (the test script runs it under Xvfb)";
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Qt reads QT_QPA_PLATFORM when the application object is constructed, so the variable is set
    // before the base set-up runs.
    QtPageTest::SetUp();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    AddDeviceKey("0000", kClsid, "Kestrelon Duneskipper 9X", "DUNE9X");
    m_Script = std::make_shared<FakeHalScript>();
    m_Script->Answer(hal::MRVHAL_CC_INFO,
                     {platform::S_OK, "<MRVScanner><PowerOffTimeout>0</PowerOffTimeout></MRVScanner>", {}});
    m_Script->Answer(hal::MRVHAL_CC_GET_SUPPORTED, {platform::S_OK, kSettings, {}});
    m_Script->Answer(hal::MRVHAL_CC_GET_CURRENT, {platform::S_OK, kSettings, {}});
    m_Registration = std::make_unique<FakeHalRegistration>(m_Script);
    m_Module = std::make_unique<KHScannerQTModule>(nullptr, nullptr, nullptr, kDevicePage, nullptr);
    QString clsid = QString::fromLatin1(kClsid);
    m_Module->setGuid(clsid);
    platform::ComPtr<hal::IMRVHAL> hal = m_Registration->Create();
    m_Module->setModule_Instance(hal.get());
    m_Module->show();
    // Input sent before the window is exposed could be lost, so the tests start only after this
    // wait.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_Module.get()));
  }
  void TearDown() override {
    // The module goes before the registration that created its HAL object.
    m_Module.reset();
    m_Registration.reset();
    QtPageTest::TearDown();
  }

  std::shared_ptr<FakeHalScript> m_Script;
  std::unique_ptr<FakeHalRegistration> m_Registration;
  std::unique_ptr<KHScannerQTModule> m_Module;
};

// The HAL's range has Step 1, yet one key press up from 0 must give 15, not 1, and one press down
// must lead back to 0, shown as "Never".
TEST_F(GuiDevicePage, NeverStepsToFifteenWithTheKeyboard) {
  auto* spin = m_Module->findChild<QSpinBox*>(QStringLiteral("m_spnScnrCfgPwrOff"));
  ASSERT_NE(spin, nullptr);
  EXPECT_EQ(spin->text(), QStringLiteral("Never"));
  spin->setFocus();
  QTest::keyClick(spin, Qt::Key_Up);
  EXPECT_EQ(spin->text(), QStringLiteral("15 minute(s)"));
  QTest::keyClick(spin, Qt::Key_Down);
  EXPECT_EQ(spin->text(), QStringLiteral("Never"));
}

TEST_F(GuiDevicePage, SetAndResetErrorsShowOnScreen) {
  // This answer stays in force for both buttons, so Set and Reset fail in the same way.
  m_Script->Answer(hal::MRVHAL_CC_SET_CURRENT, {hal::kHalBusy, std::nullopt, {}});
  for (const char* name : {"m_btnScnrCfgOffTimeoutSet", "m_btnScnrCfgOffTimeoutReset"}) {
    auto* button = m_Module->findChild<QPushButton*>(QLatin1String(name));
    ASSERT_NE(button, nullptr);
    // Reset asks first; the user says yes.
    std::vector<testing::ModalSeen> boxes =
        testing::AnswerModals([&] { QTest::mouseClick(button, Qt::LeftButton); }, QMessageBox::Yes);
    // Stops here when no box came up, because back() on an empty vector is undefined.
    ASSERT_FALSE(boxes.empty()) << name;
    // Reset's question comes before its error, so the last box is the one to compare for either
    // button.
    EXPECT_EQ(boxes.back().title, QStringLiteral("Error Occurred"));
    EXPECT_EQ(boxes.back().text, QStringLiteral("The scanner is in use by another application."));
    EXPECT_TRUE(button->isEnabled());
  }
}

}  // namespace
}  // namespace settings_ui
