// The pages log through the module's logging blocks: opening any page, even
// against a HAL that fails, puts nothing on the host's stderr through Qt's
// message handler, and the failures reach a published sink under the
// module's features.
#include <gtest/gtest.h>

#include <QtGlobal>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "common/logging/log_interface.h"
#include "common/logging/tests/capture_sink.h"
#include "hal/interface/mrvhal_codes.h"
#include "settings_ui/module/kh_scanner_qt_module.h"
#include "settings_ui/testing/fake_mrvhal.h"
#include "settings_ui/tests/qt_page_test.h"

namespace settings_ui {
namespace {

constexpr const char* kClsid = "{44445555-6666-7777-8888-99990000AAAA}";

std::mutex g_MessagesMutex;
std::vector<std::string> g_Messages;

void RecordMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
  std::lock_guard lock(g_MessagesMutex);
  g_Messages.push_back(text.toStdString());
}

// Qt's messages while it lives, in place of the host's handler.
class QtMessages {
 public:
  QtMessages() {
    g_Messages.clear();
    m_Previous = qInstallMessageHandler(RecordMessage);
  }
  ~QtMessages() { qInstallMessageHandler(m_Previous); }
  std::vector<std::string> Seen() const {
    std::lock_guard lock(g_MessagesMutex);
    return g_Messages;
  }

 private:
  QtMessageHandler m_Previous = nullptr;
};

class PageLogging : public testing::QtPageTest {
 protected:
  void SetUp() override {
    // Qt's own note about a missing runtime folder is not the module's.
    const std::filesystem::path runtime = root().directory() / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    if (const char* previous = std::getenv("XDG_RUNTIME_DIR")) m_PreviousRuntime = previous;
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    QtPageTest::SetUp();
    AddDeviceKey("0000", kClsid, "Kestrelon Duneskipper 9X", "DUNE9X");
    m_Script = std::make_shared<testing::FakeHalScript>();
    // The supported settings fail: the module reports the failure.
    m_Script->Answer(hal::MRVHAL_CC_GET_SUPPORTED, {platform::E_FAIL, std::nullopt, {}});
    m_Script->Answer(hal::MRVHAL_CC_INFO,
                     {platform::S_OK, "<MRVScanner><SerialNumber>1</SerialNumber></MRVScanner>", {}});
    m_Registration = std::make_unique<testing::FakeHalRegistration>(m_Script);
  }
  void TearDown() override {
    common::GetLogInterfacePtr()->Empty();
    m_Registration.reset();
    QtPageTest::TearDown();
    if (m_PreviousRuntime) {
      ::setenv("XDG_RUNTIME_DIR", m_PreviousRuntime->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

  void OpenEveryPage() {
    for (const int pageId : {kDevicePage, kDriverPage, kAppsPage}) {
      KHScannerQTModule page(nullptr, nullptr, nullptr, pageId, nullptr);
      QString clsid = QString::fromLatin1(kClsid);
      page.setGuid(clsid);
      platform::ComPtr<hal::IMRVHAL> hal = m_Registration->Create();
      page.setModule_Instance(hal.get());
      page.InitControls();
      // Not shown: the offscreen platform's own notes on showing a window
      // are Qt's, not the module's.
      QCoreApplication::processEvents();
    }
  }

  std::shared_ptr<testing::FakeHalScript> m_Script;
  std::unique_ptr<testing::FakeHalRegistration> m_Registration;
  std::optional<std::string> m_PreviousRuntime;
};

TEST_F(PageLogging, OpeningEveryPageSaysNothingOnStderr) {
  QtMessages messages;
  OpenEveryPage();
  EXPECT_TRUE(messages.Seen().empty()) << messages.Seen().front();
}

TEST_F(PageLogging, FailuresReachThePublishedSink) {
  auto sink = std::make_unique<common::testing::CaptureSink>(std::map<std::string, std::uint32_t>{
      {"Base Scanner Driver UI", common::kLogError | common::kLogWarning},
      {"Scanner Driver UI", common::kLogError | common::kLogWarning}});
  common::testing::CaptureSink* lines = sink.get();
  common::GetLogInterfacePtr()->Publish(std::move(sink));
  QtMessages messages;
  OpenEveryPage();
  EXPECT_TRUE(messages.Seen().empty()) << messages.Seen().front();
  bool failureLogged = false;
  for (const common::testing::CapturedLine& line : lines->lines()) {
    // A page's own block is the one in force for what the base logs.
    if (line.feature == "Scanner Driver UI" &&
        line.message.find("SendHALControl failed. Error = 0x80004005") != std::string::npos) {
      failureLogged = true;
    }
  }
  EXPECT_TRUE(failureLogged);
}

}  // namespace
}  // namespace settings_ui
