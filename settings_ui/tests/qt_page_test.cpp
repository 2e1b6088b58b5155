// Fixture and modal-box helper of the settings tests.
#include "settings_ui/tests/qt_page_test.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>

#include "platform/machine/machine_db.h"
#include "platform/process/system_info.h"
#include "platform/registry/registry_key.h"
#include "settings_ui/module/device_key.h"

namespace settings_ui::testing {

namespace {
// QApplication takes argc by reference and needs both argc and argv for as long as it lives, so
// they are kept here and not as locals of SetUp.
int g_argc = 1;
char g_arg0[] = "settings_ui_tests";
char* g_argv[] = {g_arg0, nullptr};
}  // namespace

void QtPageTest::SetUp() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Replaced for each test, since the root differs, whereas a platform already set in the
  // environment is kept. Both must be set before the application is constructed, which reads the
  // platform then.
  const std::string xdg = (root().directory() / "xdg-data").string();
  ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  m_App = std::make_unique<QApplication>(g_argc, g_argv);
}

// Widgets must be gone before the application, so a derived fixture clears its own first and calls
// this last.
void QtPageTest::TearDown() { m_App.reset(); }

void QtPageTest::AddDeviceKey(const std::string& subkey, const std::string& halClsid, const std::string& friendlyName,
                              const std::string& halModel, const std::string& symbolicName) {
  platform::RegistryKey key;
  // A failed assertion returns from this helper only; the calling test runs on.
  ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                .create(std::string(kImageClassKeyPath) + "\\" + subkey, platform::kKeyAllAccess, key),
            platform::kErrorSuccess);
  key.set_string("HAL_CLSID", halClsid);
  key.set_string("FriendlyName", friendlyName);
  key.set_string("HAL_MODEL", halModel);
  key.set_string("SymbolicName", symbolicName);
}

void QtPageTest::SetWindowsVersion(std::uint32_t major, std::uint32_t minor) {
  platform::MachineDb db(root());
  platform::OsVersion version;
  version.major = major;
  version.minor = minor;
  platform::set_os_version(db, version);
}

std::vector<ModalSeen> AnswerModals(const std::function<void()>& action, QMessageBox::StandardButton answer) {
  std::vector<ModalSeen> seen;
  QTimer watcher;
  watcher.setInterval(0);
  // A modal box blocks `action` in its own event loop; the zero-interval timer fires inside that
  // loop, so boxes raised one after another are each answered in turn.
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    // Recorded before the click, which closes the box.
    seen.push_back({true, box->windowTitle(), box->text(), box->icon(), {}});
    for (QAbstractButton* shown : box->buttons()) seen.back().buttons.push_back(shown->text());
    // A box without the `answer` button gives null here too, and falls through to its default
    // button, then its escape button, then reject().
    QAbstractButton* button = answer != QMessageBox::NoButton ? box->button(answer) : nullptr;
    if (button == nullptr) button = box->defaultButton();
    if (button == nullptr) button = box->escapeButton();
    if (button != nullptr) {
      button->click();
    } else {
      box->reject();
    }
  });
  watcher.start();
  action();
  watcher.stop();
  return seen;
}

}  // namespace settings_ui::testing

// Qt's offscreen platform keeps its screen objects past the application's
// end; those leaks are Qt's, not ours.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer finds this hook by its unmangled name. Each entry hides leaks whose stack
  // matches that library.
  return "leak:libQt5Gui.so\nleak:libQt5Core.so\nleak:libQt5Widgets.so\nleak:libfontconfig.so\n";
}
