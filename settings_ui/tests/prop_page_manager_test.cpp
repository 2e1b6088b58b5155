// The page manager shares one HAL connection among the sheet's pages.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

#include "hal/interface/mrvhal_codes.h"
#include "platform/com/class_registry.h"
#include "platform/com/com_object.h"
#include "platform/com/guid.h"
#include "platform/com/variant.h"
#include "platform/text/bstr.h"
#include "settings_ui/module/hal_call_off_ui.h"
#include "settings_ui/module/kh_scanner_qt_module.h"
#include "settings_ui/sheet/prop_page_manager.h"
#include "settings_ui/sheet/shared_hal.h"
#include "settings_ui/testing/fake_mrvhal.h"
#include "settings_ui/tests/qt_page_test.h"

namespace settings_ui {
namespace {

using testing::FakeHalRegistration;
using testing::FakeHalScript;
using testing::FakeHalCall;

const std::u16string kHalClsid = u"{0D1E2F30-4152-6374-8596-A7B8C9DAEBFC}";

class PropPages : public testing::QtPageTest {
 protected:
  void SetUp() override {
    QtPageTest::SetUp();
    m_Registration = std::make_unique<FakeHalRegistration>(m_Script);
  }
  void TearDown() override {
    m_Sheets.clear();
    m_Manager.reset();
    m_Registration.reset();
    QtPageTest::TearDown();
  }
  QWidget* NewPageWindow() {
    m_Sheets.push_back(std::make_unique<QWidget>());
    return m_Sheets.back().get();
  }
  bool Create(int pageId) {
    return m_Manager->CreatePage(pageId, nullptr, NewPageWindow(), nullptr, m_Inproc.c_str(), kHalClsid.c_str(),
                                 nullptr);
  }

  std::shared_ptr<FakeHalScript> m_Script = std::make_shared<FakeHalScript>();
  std::unique_ptr<FakeHalRegistration> m_Registration;
  std::u16string m_Inproc = platform::to_u16string(testing::kFakeMRVHALClass);
  std::unique_ptr<KHPropPageManager> m_Manager = std::make_unique<KHPropPageManager>();
  std::vector<std::unique_ptr<QWidget>> m_Sheets;
};

TEST_F(PropPages, TwoPagesConnectOnceAndTheLastOneDisconnects) {
  ASSERT_TRUE(Create(kDriverPage));
  ASSERT_TRUE(Create(kAppsPage));
  EXPECT_EQ(m_Manager->OpenPages(), 2);
  const auto connects = m_Script->ControlCodes();
  EXPECT_EQ(std::count(connects.begin(), connects.end(), hal::MRVHAL_CC_CONNECT), 1);
  const std::vector<FakeHalCall> calls = m_Script->Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].xmlIn, "<HAL_CLSID>\r\n\t{0D1E2F30-4152-6374-8596-A7B8C9DAEBFC}\r\n</HAL_CLSID>");

  m_Script->ClearCalls();
  m_Manager->DestroyPage(kDriverPage);
  EXPECT_TRUE(m_Manager->HalHeld());
  EXPECT_TRUE(m_Script->Calls().empty());
  m_Manager->DestroyPage(kDriverPage);  // no such page any more
  EXPECT_EQ(m_Manager->OpenPages(), 1);
  m_Manager->DestroyPage(kAppsPage);
  EXPECT_FALSE(m_Manager->HalHeld());
  WaitForHalCallsOffTheUiThread();  // the last calls go off the sheet's thread
  EXPECT_EQ(m_Script->Methods(), (std::vector<std::string>{"UnlockScanner", "Control 15"}));
}

TEST_F(PropPages, RefusedConnectionLeavesNoHalAndTheNextCreateTriesAgain) {
  m_Script->Answer(hal::MRVHAL_CC_CONNECT, {hal::kHalBusy, {}, {}});
  EXPECT_FALSE(Create(kAppsPage));
  EXPECT_FALSE(m_Manager->HalHeld());
  EXPECT_EQ(m_Manager->OpenPages(), 0);
  m_Script->Answer(hal::MRVHAL_CC_CONNECT, {platform::S_OK, {}, {}});
  EXPECT_TRUE(Create(kAppsPage));
  EXPECT_TRUE(m_Manager->HalHeld());
  const auto codes = m_Script->ControlCodes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), hal::MRVHAL_CC_CONNECT), 2);
}

TEST_F(PropPages, BadArgumentsFailWithoutTouchingTheHal) {
  struct Case {
    const char* name;
    int pageId;
    std::u16string inproc;
  };
  const Case cases[] = {
      {"page id 3", 3, m_Inproc},
      {"negative page id", -1, m_Inproc},
      {"class id not parsable", 0, u"not a class id"},
      {"class not registered", 0, u"{11111111-2222-3333-4444-555555555555}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(m_Manager->CreatePage(c.pageId, nullptr, NewPageWindow(), nullptr, c.inproc.c_str(),
                                       kHalClsid.c_str(), nullptr));
    EXPECT_FALSE(m_Manager->HalHeld());
  }
  EXPECT_TRUE(m_Script->Calls().empty());
}

TEST_F(PropPages, NamesCountAndApply) {
  EXPECT_EQ(m_Manager->GetPageCount(), 3);
  const char* const names[] = {"Device settings", "Driver settings", "Application settings"};
  for (int id = 0; id < 3; ++id) {
    platform::BSTR name = nullptr;
    ASSERT_TRUE(m_Manager->GetPageName(id, &name));
    EXPECT_EQ(platform::Bstr::attach(name).to_utf8(), names[id]);
  }
  platform::BSTR untouched = nullptr;
  EXPECT_FALSE(m_Manager->GetPageName(3, &untouched));
  EXPECT_EQ(untouched, nullptr);
  EXPECT_EQ(m_Manager->ApplyChanges(0), 1);  // no page open
  ASSERT_TRUE(Create(kAppsPage));
  EXPECT_EQ(m_Manager->ApplyChanges(kAppsPage), 1);
  EXPECT_EQ(m_Manager->ApplyChanges(7), 1);
}

TEST_F(PropPages, APageWindowTheHostDestroyedFirstIsNoCrash) {
  ASSERT_TRUE(Create(kAppsPage));
  m_Sheets.clear();  // the host closed its window before asking
  m_Manager->DestroyPage(kAppsPage);
  EXPECT_FALSE(m_Manager->HalHeld());
}

TEST(DestroyRule, OnlyAnOldShellDestroysEveryPageAtOnce) {
  const struct {
    std::uint32_t major;
    const char* host;
    bool every;
  } cases[] = {
      {5, "C:\\WINDOWS\\explorer.exe", true},
      {5, "C:\\WINDOWS\\EXPLORER.EXE", true},
      {4, "c:\\winnt\\Explorer.exe", true},
      {5, "C:\\Tools\\explorer.exe.host\\sheet.exe", true},  // "contains", as the system asks
      {5, "C:\\WINDOWS\\system32\\rundll32.exe", false},
      {5, "C:\\WINDOWS\\explorer.ex", false},
      {5, "", false},
      {6, "C:\\Windows\\explorer.exe", false},
      {10, "C:\\Windows\\explorer.exe", false},
      {6, "C:\\Windows\\system32\\mmc.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DestroysEveryPage(c.major, c.host), c.every) << c.major << " " << c.host;
}

TEST_F(PropPages, AnOldSystemWithAnotherHostStillDestroysOnePage) {
  SetWindowsVersion(5, 1);
  ASSERT_TRUE(Create(kDriverPage));
  ASSERT_TRUE(Create(kAppsPage));
  m_Manager->DestroyPage(kDriverPage);
  EXPECT_EQ(m_Manager->OpenPages(), 1);
  EXPECT_TRUE(m_Manager->HalHeld());
}

TEST_F(PropPages, WithoutAPageWindowThePageIsAWindowOfItsOwn) {
  ASSERT_TRUE(
      m_Manager->CreatePage(kAppsPage, nullptr, nullptr, nullptr, m_Inproc.c_str(), kHalClsid.c_str(), nullptr));
  QPointer<KHScannerQTModule> page;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* found = top->findChild<KHScannerQTModule*>()) page = found;
  }
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->window()->isVisible());
  m_Manager->DestroyPage(kAppsPage);
  EXPECT_FALSE(page);
  EXPECT_FALSE(m_Manager->HalHeld());
}

// Each page's Tab order runs through its own boxes: the scroll area that
// holds the page takes no Tab stop, so no Tab seems to lose the focus.
TEST_F(PropPages, EveryTabMovesTheFocusToABoxOfThePage) {
  for (const int pageId : {kDevicePage, kDriverPage, kAppsPage}) {
    SCOPED_TRACE("page " + std::to_string(pageId));
    ASSERT_TRUE(Create(pageId));
    QWidget* sheet = m_Sheets.back().get();
    sheet->show();
    QApplication::setActiveWindow(sheet);
    auto* page = sheet->findChild<KHScannerQTModule*>();
    ASSERT_NE(page, nullptr);
    auto* scroll = sheet->findChild<QAbstractScrollArea*>(QStringLiteral("PageScrollArea"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->focusPolicy(), Qt::NoFocus);
    QWidget* first = page->nextInFocusChain();
    while (first != page && !(first->isVisibleTo(page) && first->isEnabled() && (first->focusPolicy() & Qt::TabFocus)))
      first = first->nextInFocusChain();
    ASSERT_NE(first, page) << "no box takes the focus";
    first->setFocus(Qt::TabFocusReason);
    QWidget* before = QApplication::focusWidget();
    ASSERT_NE(before, nullptr);
    for (int tab = 0; tab < 12; ++tab) {
      QTest::keyClick(before, Qt::Key_Tab);
      QWidget* now = QApplication::focusWidget();
      ASSERT_NE(now, nullptr) << "Tab " << tab << " lost the focus";
      EXPECT_TRUE(page->isAncestorOf(now)) << "Tab " << tab << " went to " << now->metaObject()->className() << " "
                                           << now->objectName().toStdString();
      before = now;
    }
    m_Manager->DestroyPage(pageId);
  }
}

// A second tab opened while the first page still connects waits for that
// connection: the sheet connects once.
TEST_F(PropPages, APageOpenedWhileTheFirstConnectsSharesItsConnection) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> arrived;
  std::atomic<bool> first{true};
  m_Script->SetHook([&](const FakeHalCall& call) -> std::optional<testing::FakeHalAnswer> {
    if (call.method != "Control" || hal::control_code(call.code) != hal::MRVHAL_CC_CONNECT) return std::nullopt;
    if (first.exchange(false)) {
      arrived.set_value();
      released.wait();
    }
    return std::nullopt;
  });
  std::future<void> connecting = arrived.get_future();
  bool second = false;
  // Runs inside the first page's wait, once its connect is out.
  QTimer::singleShot(0, [&] {
    connecting.wait();
    std::thread releaser([&] { release.set_value(); });
    second = Create(kAppsPage);
    releaser.join();
  });
  EXPECT_TRUE(Create(kDriverPage));
  EXPECT_TRUE(second);
  EXPECT_EQ(m_Manager->OpenPages(), 2);
  auto codes = m_Script->ControlCodes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), hal::MRVHAL_CC_CONNECT), 1);
  m_Script->SetHook(nullptr);
  // The sheet closes: its one connection is let go once.
  m_Manager->DestroyPage(kAppsPage);
  m_Manager->DestroyPage(kDriverPage);
  WaitForHalCallsOffTheUiThread();
  codes = m_Script->ControlCodes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), hal::MRVHAL_CC_CONNECT), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), hal::MRVHAL_CC_DISCONNECT), 1);
}

// A connect the HAL does not answer: the page says so after the bound; the
// sheet's next pages say so at once, while the HAL is tried again in the
// background; once it answers, the next page connects and works.
TEST_F(PropPages, OnceTheHalIsFoundNotAnsweringTheNextPagesSaySoAtOnce) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> connects{0};
  std::promise<void> retried;
  m_Script->SetHook([&](const FakeHalCall& call) -> std::optional<testing::FakeHalAnswer> {
    if (call.method != "Control" || hal::control_code(call.code) != hal::MRVHAL_CC_CONNECT) return std::nullopt;
    const int n = ++connects;
    if (n == 1) return testing::FakeHalAnswer{platform::RPC_E_TIMEOUT, {}, {}};
    // The try in the background waits until the HAL "answers" again.
    if (n == 2) {
      retried.set_value();
      released.wait();
    }
    return std::nullopt;
  });
  EXPECT_FALSE(Create(kDevicePage));
  std::future<void> backgroundTry = retried.get_future();
  ASSERT_EQ(backgroundTry.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The background try is still out: these fail without waiting for it.
  EXPECT_FALSE(Create(kDriverPage));
  EXPECT_FALSE(Create(kAppsPage));
  EXPECT_EQ(connects.load(), 2);
  QMessageBox* said = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == QLatin1String("NotAnsweringBox") && widget->isVisible()) {
      said = qobject_cast<QMessageBox*>(widget);
    }
  }
  ASSERT_NE(said, nullptr);
  EXPECT_EQ(said->text(), QStringLiteral("The scanner is not answering."));
  // The HAL answers again: the next page gets the connection.
  release.set_value();
  EXPECT_TRUE(Create(kDriverPage));
  EXPECT_TRUE(m_Manager->HalHeld());
  m_Script->SetHook(nullptr);
}

// A fake HAL whose first INFO outlives its bound (as a stopped HAL's does)
// and that holds the connects of new connections, and the first disconnect,
// until it "answers again". Counts the connects and disconnects.
class StallingHal {
 public:
  explicit StallingHal(testing::FakeHalScript& script, bool holdFirstDisconnect) : m_Script(script) {
    std::shared_future<void> released = m_Release.get_future().share();
    script.SetHook([this, released, holdFirstDisconnect](const FakeHalCall& call)
                       -> std::optional<testing::FakeHalAnswer> {
      if (call.method != "Control") return std::nullopt;
      const std::uint32_t code = hal::control_code(call.code);
      if (code == hal::MRVHAL_CC_INFO && !m_Stalled.exchange(true)) {
        return testing::FakeHalAnswer{platform::RPC_E_TIMEOUT, {}, {}};
      }
      const bool first = code == hal::MRVHAL_CC_DISCONNECT && ++m_Disconnects == 1;
      if (first && holdFirstDisconnect) {
        m_LettingGo.set_value();
        EXPECT_EQ(released.wait_for(std::chrono::seconds(60)), std::future_status::ready);
      }
      if (code == hal::MRVHAL_CC_CONNECT) {
        ++m_Connects;
        m_Reconnecting.set_value();
        EXPECT_EQ(released.wait_for(std::chrono::seconds(60)), std::future_status::ready);
      }
      return std::nullopt;
    });
  }
  ~StallingHal() {
    AnswerAgain();
    WaitForHalCallsOffTheUiThread();
    m_Script.SetHook(nullptr);
  }
  void AnswerAgain() {
    if (!m_bReleased) m_Release.set_value();
    m_bReleased = true;
  }
  std::future<void> Reconnecting() { return m_Reconnecting.get_future(); }
  std::future<void> LettingGo() { return m_LettingGo.get_future(); }
  int Connects() const { return m_Connects; }
  int Disconnects() const { return m_Disconnects; }

 private:
  testing::FakeHalScript& m_Script;
  std::promise<void> m_Release;
  std::promise<void> m_Reconnecting;
  std::promise<void> m_LettingGo;
  std::atomic<bool> m_Stalled{false};
  std::atomic<int> m_Connects{0};
  std::atomic<int> m_Disconnects{0};
  bool m_bReleased = false;
};

// A shared connection over a new fake object, given as connected.
platform::ComPtr<SharedHal> SharedOverAFake(const std::u16string& inproc) {
  platform::ComPtr<hal::IMRVHAL> fake;
  EXPECT_EQ(platform::create_instance(testing::kFakeMRVHALClass, platform::CLSCTX_ALL, fake), platform::S_OK);
  return platform::make_com_object<SharedHal>(fake, inproc, kHalClsid);
}

platform::HRESULT SendControl(SharedHal& shared, std::uint32_t code) {
  platform::Bstr out;
  platform::Variant in;
  platform::Variant result;
  return shared.Control(static_cast<std::int32_t>(code), nullptr, out.put(), in.get(), result.get());
}

// A call that finds the HAL not answering: the sheet's other calls fail at
// once without reaching it while a new connection is tried in the
// background; once the HAL answers that, the next call works. The stalled
// connection is let go (unlock, disconnect) without the sheet waiting for
// it, so once the HAL answers again it holds no connection of the sheet's.
TEST_F(PropPages, ACallThatFindsTheHalNotAnsweringFailsTheOthersAtOnce) {
  platform::ComPtr<SharedHal> shared = SharedOverAFake(m_Inproc);
  StallingHal hal(*m_Script, true);
  std::future<void> reconnecting = hal.Reconnecting();
  std::future<void> lettingGo = hal.LettingGo();
  // Returns while the stalled connection's disconnect is still out.
  EXPECT_EQ(SendControl(*shared, hal::MRVHAL_CC_INFO), platform::RPC_E_TIMEOUT);
  ASSERT_EQ(reconnecting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_EQ(lettingGo.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the stalled connection is never let go";
  EXPECT_TRUE(shared->NotAnswering());
  m_Script->ClearCalls();
  EXPECT_EQ(SendControl(*shared, hal::MRVHAL_CC_GET_SUPPORTED), platform::RPC_E_TIMEOUT);
  EXPECT_EQ(SendControl(*shared, hal::MRVHAL_CC_INFO), platform::RPC_E_TIMEOUT);
  EXPECT_TRUE(m_Script->ControlCodes().empty()) << "a call reached the HAL";
  hal.AnswerAgain();
  WaitForHalCallsOffTheUiThread();  // the new connection is made, the old one let go
  EXPECT_FALSE(shared->NotAnswering());
  EXPECT_EQ(hal.Disconnects(), 1);
  m_Script->ClearCalls();
  EXPECT_EQ(SendControl(*shared, hal::MRVHAL_CC_GET_SUPPORTED), platform::S_OK);
  EXPECT_EQ(m_Script->ControlCodes(), std::vector<std::uint32_t>{hal::MRVHAL_CC_GET_SUPPORTED});
  // The sheet lets go: each connection, the given one and the new one, has
  // had its disconnect.
  ReleaseHalOffTheUiThread(platform::ComPtr<hal::IMRVHAL>(shared.get()));
  WaitForHalCallsOffTheUiThread();
  EXPECT_EQ(hal.Connects(), 1);
  EXPECT_EQ(hal.Disconnects(), 2);
}

// The sheet lets go while the HAL, found not answering, has not yet answered
// the new connection: once it does, that connection is let go at once,
// though something still holds the sheet's shared connection.
TEST_F(PropPages, AConnectionMadeAfterTheSheetLetGoIsLetGoToo) {
  platform::ComPtr<SharedHal> shared = SharedOverAFake(m_Inproc);
  StallingHal hal(*m_Script, false);
  std::future<void> reconnecting = hal.Reconnecting();
  EXPECT_EQ(SendControl(*shared, hal::MRVHAL_CC_INFO), platform::RPC_E_TIMEOUT);
  ASSERT_EQ(reconnecting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The sheet's last calls fail: the HAL is known not to answer.
  ReleaseHalOffTheUiThread(platform::ComPtr<hal::IMRVHAL>(shared.get()));
  hal.AnswerAgain();
  WaitForHalCallsOffTheUiThread();
  EXPECT_EQ(hal.Connects(), 1);
  EXPECT_EQ(hal.Disconnects(), 2);
}

// A call whose connection broke (the HAL's process gone, or the connection
// closed) is made again on a new connection, which replaces the broken one
// for the next calls; the broken one is let go. A new connection the HAL
// refuses fails the call as broken, and the next call tries again; one it
// does not answer fails the call as not answering.
TEST_F(PropPages, ACallWhoseConnectionBrokeIsMadeAgainOnANewOne) {
  struct Case {
    const char* name;
    platform::HRESULT broken;
    platform::HRESULT connect;  // the new connection's answer
    platform::HRESULT result;   // what the call gives
  };
  const Case cases[] = {
      {"server gone", platform::RPC_S_SERVER_UNAVAILABLE_HR, platform::S_OK, platform::S_OK},
      {"connection closed", platform::RPC_E_DISCONNECTED, platform::S_OK, platform::S_OK},
      {"new connection refused", platform::RPC_S_SERVER_UNAVAILABLE_HR, platform::E_FAIL, platform::RPC_E_DISCONNECTED},
      {"new connection not answered", platform::RPC_E_DISCONNECTED, platform::RPC_E_TIMEOUT, platform::RPC_E_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ComPtr<SharedHal> shared = SharedOverAFake(m_Inproc);
    std::atomic<bool> broke{false};
    std::atomic<bool> refused{false};
    m_Script->SetHook([&](const FakeHalCall& call) -> std::optional<testing::FakeHalAnswer> {
      if (call.method != "Control") return std::nullopt;
      const std::uint32_t code = hal::control_code(call.code);
      if (code == hal::MRVHAL_CC_INFO && !broke.exchange(true)) return testing::FakeHalAnswer{c.broken, {}, {}};
      if (code == hal::MRVHAL_CC_CONNECT && !refused.exchange(true)) return testing::FakeHalAnswer{c.connect, {}, {}};
      return std::nullopt;
    });
    m_Script->ClearCalls();
    EXPECT_EQ(SendControl(*shared, hal::MRVHAL_CC_INFO), c.result);
    WaitForHalCallsOffTheUiThread();
    std::vector<std::uint32_t> expected = {hal::MRVHAL_CC_INFO, hal::MRVHAL_CC_CONNECT};
    if (c.result == platform::S_OK) {
      // Taken again on the new connection, and the broken one let go.
      expected.insert(expected.end(), {hal::MRVHAL_CC_INFO, hal::MRVHAL_CC_DISCONNECT});
    } else if (c.result == platform::RPC_E_TIMEOUT) {
      // Let go as a stalled one, and a new connection made in the background.
      EXPECT_EQ(m_Script->ControlCodes().size(), 4u);
      EXPECT_FALSE(shared->NotAnswering());
      expected.clear();
    }
    if (!expected.empty()) {
      EXPECT_EQ(m_Script->ControlCodes(), expected);
    }
    // The next call works, on the connection that replaced the broken one.
    m_Script->ClearCalls();
    EXPECT_EQ(SendControl(*shared, hal::MRVHAL_CC_GET_SUPPORTED), platform::S_OK);
    const std::vector<std::uint32_t> codes = m_Script->ControlCodes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), hal::MRVHAL_CC_GET_SUPPORTED);
    m_Script->SetHook(nullptr);
    ReleaseHalOffTheUiThread(platform::ComPtr<hal::IMRVHAL>(shared.get()));
    WaitForHalCallsOffTheUiThread();
  }
}

}  // namespace
}  // namespace settings_ui
