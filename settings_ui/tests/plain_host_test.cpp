// A host with no Qt application of its own loads DUNE9XQK and drives it
// through its exports: the library makes the application for its pages and
// deletes it again. Nothing in this program creates an application.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hal/interface/mrvhal_codes.h"
#include "platform/com/guid.h"
#include "platform/files/path_mapping.h"
#include "platform/machine/machine_db.h"
#include "platform/process/process.h"
#include "platform/process/system_info.h"
#include "platform/registry/registry_key.h"
#include "platform/sync/kernel_objects.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"
#include "platform/text/bstr.h"
#include "platform/text/utf.h"
#include "settings_ui/module/device_key.h"
#include "settings_ui/module/module_base.h"
#include "settings_ui/sheet/prop_page_exports.h"
#include "settings_ui/testing/fake_mrvhal.h"

namespace settings_ui {
namespace {

using testing::FakeHalRegistration;
using testing::FakeHalScript;

const std::u16string kHalClsid = u"{0D1E2F30-4152-6374-8596-A7B8C9DAEBFC}";
// Names the file a child run writes what one destroy call left.
constexpr const char* kChildResult = "PLAIN_HOST_RESULT";

// DUNE9XQK's exports. The library stays loaded for the life of the process,
// as a host keeps its plug-in.
struct Exports {
  GetHWPPNameFn name = nullptr;
  CreateHWPropPageFn create = nullptr;
  DestroyHWPropPageFn destroy = nullptr;
};

const Exports& Library() {
  static const Exports exports = [] {
    Exports found;
    void* handle = ::dlopen(PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return found;
    found.name = reinterpret_cast<GetHWPPNameFn>(::dlsym(handle, "GetHWPPName"));
    found.create = reinterpret_cast<CreateHWPropPageFn>(::dlsym(handle, "CreateHWPropPage"));
    found.destroy = reinterpret_cast<DestroyHWPropPageFn>(::dlsym(handle, "DestroyHWPropPage"));
    return found;
  }();
  return exports;
}

// A host that gives no page window: each page gets a window of its own.
class HostCalls {
 protected:
  void Prepare(const std::filesystem::path& root) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("XDG_DATA_HOME", (root / "xdg-data").c_str(), 1);
    ASSERT_NE(Library().destroy, nullptr) << ::dlerror();
    m_Registration = std::make_unique<FakeHalRegistration>(m_Script);
  }
  bool Create(int pageId) {
    return Library().create(pageId, nullptr, nullptr, nullptr, m_Inproc.c_str(), kHalClsid.c_str(), nullptr) != 0;
  }
  void Destroy(int pageId) { Library().destroy(pageId); }
  std::string Name(int pageId) {
    platform::BSTR name = nullptr;
    if (Library().name(pageId, &name) == 0) return "<none>";
    return platform::Bstr::attach(name).to_utf8().value_or("<bad text>");
  }

  std::shared_ptr<FakeHalScript> m_Script = std::make_shared<FakeHalScript>();
  std::unique_ptr<FakeHalRegistration> m_Registration;
  std::u16string m_Inproc = platform::to_u16string(testing::kFakeMRVHALClass);
};

class PlainHost : public platform::testing::MachineRootTest, protected HostCalls {
 protected:
  void SetUp() override {
    ASSERT_EQ(QCoreApplication::instance(), nullptr) << "a test left an application behind";
    Prepare(root().directory());
  }
  void TearDown() override { m_Registration.reset(); }
};

TEST_F(PlainHost, NamesLeaveNoApplicationBehind) {
  EXPECT_EQ(Name(0), "Device settings");
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
  EXPECT_EQ(Name(2), "Application settings");
  EXPECT_EQ(Name(3), "<none>");
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

TEST_F(PlainHost, PagesKeepTheApplicationAndTheLastDestroyDeletesIt) {
  for (int round = 0; round < 2; ++round) {  // the second round makes a new application
    SCOPED_TRACE(round);
    ASSERT_TRUE(Create(kDriverPage));
    QCoreApplication* app = QCoreApplication::instance();
    ASSERT_NE(app, nullptr);
    EXPECT_NE(qobject_cast<QApplication*>(app), nullptr) << "pages need a widget application";
    ASSERT_TRUE(Create(kAppsPage));
    EXPECT_EQ(QCoreApplication::instance(), app);
    EXPECT_EQ(Name(1), "Driver settings");
    EXPECT_EQ(QCoreApplication::instance(), app) << "a name with pages open keeps it";
    Destroy(kDriverPage);
    EXPECT_EQ(QCoreApplication::instance(), app);
    m_Script->ClearCalls();
    Destroy(kAppsPage);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(m_Script->Methods(), (std::vector<std::string>{"UnlockScanner", "Control 15"}));
  }
}

TEST_F(PlainHost, ARefusedConnectionMakesNoApplication) {
  m_Script->Answer(hal::MRVHAL_CC_CONNECT, {hal::kHalBusy, {}, {}});
  EXPECT_FALSE(Create(kAppsPage));
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
  Destroy(kAppsPage);  // nothing open: nothing happens
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

// A machine root that is not there (never made, or removed), or that lost
// its machine database: no page opens and nothing of a machine is made.
TEST_F(PlainHost, PagesOnARootThatIsNotThereOpenNoneAndMakeNothing) {
  const std::filesystem::path missing = root().directory() / "never-made";
  const std::filesystem::path lost = root().directory() / "lost-database";
  ASSERT_TRUE(std::filesystem::create_directories(lost / "drive_c"));
  for (const auto& [machine, made] : {std::pair{missing, missing}, std::pair{lost, lost / "machine.db"}}) {
    SCOPED_TRACE(machine.string());
    ::setenv("DUNE9X_ROOT", machine.c_str(), 1);
    for (const int page : {kDevicePage, kDriverPage, kAppsPage}) {
      SCOPED_TRACE(page);
      EXPECT_FALSE(Create(page));
      Destroy(page);
    }
    ::setenv("DUNE9X_ROOT", root().directory().c_str(), 1);
    EXPECT_FALSE(std::filesystem::exists(made));
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
  }
}

// The library's application must outlive every event loop of its own that
// runs: here the device page's wait for the calibration tool, inside which
// the host destroys the last page (as it would from a Qt event, such as the
// page's changed-callback).
TEST_F(PlainHost, TheLastPageGoingInsideACalibrationWaitLeavesTheApplicationToTheNextCall) {
  // The scanner's device key names its model, whose folder holds the tool.
  platform::RegistryKey device;
  ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                .create(std::string(kImageClassKeyPath) + "\\0000", platform::kKeyAllAccess, device),
            platform::kErrorSuccess);
  device.set_string("HAL_CLSID", platform::utf16_to_utf8(kHalClsid).value_or(""));
  device.set_string("HAL_MODEL", "DUNE9X");
  device.set_string("SymbolicName", "usb#vid_1234&pid_5678#unit");
  const platform::MappedPath tool =
      platform::map_windows_path("C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\MRVScannerCalibrator.exe", root());
  ASSERT_TRUE(tool);
  std::filesystem::create_directories(tool.host().parent_path());
  std::filesystem::copy_file(STUB_CALIBRATOR, tool.host());
  const std::filesystem::path argv = root().directory() / "calibrator-argv.txt";
  ::setenv("STUB_CALIBRATOR_ARGV", argv.c_str(), 1);
  platform::Event started =
      platform::Event::create(platform::EventReset::kManual, false, "Global\\StubCalibratorStarted").object;
  platform::Event release =
      platform::Event::create(platform::EventReset::kManual, false, "Global\\StubCalibratorRelease").object;

  ASSERT_TRUE(Create(kDevicePage));
  QPointer<QPushButton> calibrate;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (QPushButton* found = window->findChild<QPushButton*>(QStringLiteral("m_pushButtonCalibrate"))) {
      calibrate = found;
    }
  }
  ASSERT_TRUE(calibrate);
  bool destroyed = false;
  QTimer::singleShot(0, [&] {
    ASSERT_EQ(started.wait(30000), platform::kWaitObject0);
    m_Script->ClearCalls();
    Destroy(kDevicePage);
    destroyed = true;
  });
  calibrate->click();  // returns when the wait ends; the tool waits for `release`
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(calibrate);
  EXPECT_EQ(m_Script->Methods(), (std::vector<std::string>{"UnlockScanner", "Control 15"}));
  EXPECT_NE(QCoreApplication::instance(), nullptr) << "not deleted while its loop ran";
  release.set();
  EXPECT_EQ(Name(0), "Device settings");
  EXPECT_EQ(QCoreApplication::instance(), nullptr) << "the next call deletes it";
  ::unsetenv("STUB_CALIBRATOR_ARGV");
}

// Run as a child under a program path the parent chose, in the parent's
// machine: two pages, one destroy call, and what it left.
class PlainHostChild : public ::testing::Test, protected HostCalls {
 protected:
  void SetUp() override {
    if (std::getenv(kChildResult) == nullptr) GTEST_SKIP() << "run by PlainHost.AnOldShellDestroysEveryPageAtOnce";
    const char* root = std::getenv("DUNE9X_ROOT");
    ASSERT_NE(root, nullptr);
    Prepare(root);
  }
  void TearDown() override { m_Registration.reset(); }
};

TEST_F(PlainHostChild, DestroyTheDriverPage) {
  ASSERT_TRUE(Create(kDriverPage));
  ASSERT_TRUE(Create(kAppsPage));
  m_Script->ClearCalls();
  Destroy(kDriverPage);
  const bool every = QCoreApplication::instance() == nullptr;
  const bool released = !m_Script->Methods().empty();
  std::ofstream(std::getenv(kChildResult)) << (every ? "every" : "one") << (released ? " released" : "");
  if (!every) Destroy(kAppsPage);
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

TEST_F(PlainHost, AnOldShellDestroysEveryPageAtOnce) {
  m_Registration.reset();  // the children register their own
  const struct {
    std::uint32_t major;
    const char* host;
    const char* left;
  } cases[] = {
      {5, "C:\\WINDOWS\\explorer.exe", "every released"},
      {5, "C:\\WINDOWS\\system32\\sheethost.exe", "one"},
      {6, "C:\\Windows\\explorer.exe", "one"},
      {6, "C:\\Windows\\system32\\sheethost.exe", "one"},
  };
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  const std::filesystem::path result = root().directory() / "child-result.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + " " + c.host);
    {
      platform::MachineDb db(root());
      platform::OsVersion version;
      version.major = c.major;
      platform::set_os_version(db, version);
    }
    std::filesystem::remove(result);
    platform::SpawnOptions options;
    options.program = platform::testing::install_file(root(), self, c.host);
    options.arguments = {options.program.string(), "--gtest_filter=PlainHostChild.DestroyTheDriverPage"};
    options.environment = {{kChildResult, result.string()}};
    platform::SpawnResult child = platform::Process::spawn(options);
    ASSERT_TRUE(child.process) << child.detail;
    ASSERT_EQ(child.process->wait(60000), platform::WaitResult::Signaled);
    EXPECT_EQ(child.process->exit_code(), 0u);
    std::ifstream in(result);
    std::stringstream left;
    left << in.rdbuf();
    EXPECT_EQ(left.str(), c.left);
  }
}

// Run as a child: a page's call that the HAL never answers, the page closed
// meanwhile, and the host's end. The child ends without waiting for the call.
constexpr const char* kStuckChild = "PLAIN_HOST_STUCK_CALL";

class PlainHostStuckChild : public ::testing::Test, protected HostCalls {
 protected:
  void SetUp() override {
    if (std::getenv(kStuckChild) == nullptr) GTEST_SKIP() << "run by PlainHost.AStuckCallDoesNotHoldTheHostsExit";
    const char* root = std::getenv("DUNE9X_ROOT");
    ASSERT_NE(root, nullptr);
    Prepare(root);
  }
  void TearDown() override { m_Registration.reset(); }
};

TEST_F(PlainHostStuckChild, CloseThePageWhileItsCallIsStuck) {
  ASSERT_TRUE(Create(kDevicePage));
  QPointer<QPushButton> set;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (QPushButton* found = window->findChild<QPushButton*>(QStringLiteral("m_btnScnrCfgOffTimeoutSet"))) set = found;
  }
  ASSERT_TRUE(set);
  set->setVisible(true);
  set->setEnabled(true);
  // The HAL takes the next call and never answers it (not within the
  // parent's patience); the host closes the page meanwhile.
  auto never = std::make_shared<std::promise<void>>();
  std::shared_future<void> answered = never->get_future().share();
  QCoreApplication* app = QCoreApplication::instance();
  m_Script->SetHook([answered, app, this](const testing::FakeHalCall& call) -> std::optional<testing::FakeHalAnswer> {
    if (call.method != "Control" || hal::control_code(call.code) != hal::MRVHAL_CC_GET_CURRENT) return std::nullopt;
    QMetaObject::invokeMethod(app, [this] { Destroy(kDevicePage); }, Qt::QueuedConnection);
    answered.wait_for(std::chrono::minutes(5));
    return std::nullopt;
  });
  set->click();  // returns when the page goes
  EXPECT_FALSE(set);
  // The host's next call lets the library's application go.
  EXPECT_EQ(Name(0), "Device settings");
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
  static std::shared_ptr<std::promise<void>> kept = never;  // never set, never freed before the end
}

// A call the HAL never answers does not hold the host's exit: the host's
// process ends at once, not when the call's bound would end it.
TEST_F(PlainHost, AStuckCallDoesNotHoldTheHostsExit) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  platform::SpawnOptions options;
  options.program = self;
  options.arguments = {self.string(), "--gtest_filter=PlainHostStuckChild.*"};
  options.environment = {{kStuckChild, "1"}};
  platform::SpawnResult child = platform::Process::spawn(options);
  ASSERT_TRUE(child.process) << child.detail;
  // Far less than the stuck call's five minutes, generous for a loaded machine.
  ASSERT_NE(child.process->wait(60000), platform::WaitResult::Timeout);
  EXPECT_EQ(child.process->exit_code(), 0u);
}

// Run as a child: a page left open when the host's process ends, so the
// library's manager lets go of the HAL at the end, after the host's own code.
constexpr const char* kExitChild = "PLAIN_HOST_EXIT_RESULT";
constexpr const char* kExitStalls = "PLAIN_HOST_EXIT_STALLS";

class PlainHostExitChild : public ::testing::Test, protected HostCalls {
 protected:
  void SetUp() override {
    if (std::getenv(kExitChild) == nullptr) GTEST_SKIP() << "run by PlainHost.AnOpenPageAtTheProcesssEndLetsGoOfTheHal";
    const char* root = std::getenv("DUNE9X_ROOT");
    ASSERT_NE(root, nullptr);
    Prepare(root);
  }
};

TEST_F(PlainHostExitChild, EndWithThePageOpen) {
  ASSERT_TRUE(Create(kDevicePage));
  // The HAL's disconnect at the end is written down; a stalled HAL never
  // answers it (nor anything after the page is open).
  const std::string result = std::getenv(kExitChild);
  const bool stalls = std::getenv(kExitStalls) != nullptr;
  auto never = std::make_shared<std::promise<void>>();
  std::shared_future<void> answered = never->get_future().share();
  m_Script->SetHook([result, stalls, answered](const testing::FakeHalCall& call) -> std::optional<testing::FakeHalAnswer> {
    if (call.method == "Control" && hal::control_code(call.code) == hal::MRVHAL_CC_DISCONNECT) {
      std::ofstream(result) << "released";
    }
    if (stalls) answered.wait();
    return std::nullopt;
  });
  // Everything stays as it is until the process's end: the registration and
  // the script, and the promise that is never kept.
  static std::shared_ptr<std::promise<void>> kept = never;
  static std::unique_ptr<FakeHalRegistration> registration = std::move(m_Registration);
  static std::shared_ptr<FakeHalScript> script = m_Script;
}

// The host's process ends with a page open: the manager's release of the
// HAL at the end finds everything it uses still there (a sanitizer build
// reports a use after its end), reaches an answering HAL, and a stalled
// one does not hold the end.
TEST_F(PlainHost, AnOpenPageAtTheProcesssEndLetsGoOfTheHal) {
  m_Registration.reset();  // the child registers its own
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  const std::filesystem::path result = root().directory() / "exit-result.txt";
  for (const bool stalls : {false, true}) {
    SCOPED_TRACE(stalls ? "stalled" : "answering");
    std::filesystem::remove(result);
    platform::SpawnOptions options;
    options.program = self;
    options.arguments = {self.string(), "--gtest_filter=PlainHostExitChild.*"};
    options.environment = {{kExitChild, result.string()}};
    if (stalls) options.environment.push_back({kExitStalls, "1"});
    platform::SpawnResult child = platform::Process::spawn(options);
    ASSERT_TRUE(child.process) << child.detail;
    // The stalled HAL's calls never end: far less than forever, generous for a loaded machine.
    ASSERT_NE(child.process->wait(60000), platform::WaitResult::Timeout);
    EXPECT_EQ(child.process->exit_code(), 0u);
    std::ifstream in(result);
    std::stringstream left;
    left << in.rdbuf();
    EXPECT_EQ(left.str(), "released");
  }
}

}  // namespace
}  // namespace settings_ui

// Qt's offscreen platform keeps its screen objects past each application the
// plug-in owns; those leaks are Qt's, not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt5Gui.so\nleak:libQt5Core.so\nleak:libQt5Widgets.so\nleak:libfontconfig.so\n";
}
