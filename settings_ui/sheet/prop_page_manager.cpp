#include "settings_ui/sheet/prop_page_manager.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QScrollArea>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <filesystem>
#include <optional>
#include <string>

#include "hal/interface/mrvhal_codes.h"
#include "platform/com/class_registry.h"
#include "platform/com/com_object.h"
#include "platform/com/guid.h"
#include "platform/com/variant.h"
#include "platform/modules/module_loader.h"
#include "platform/process/system_info.h"
#include "platform/text/case_fold.h"
#include "settings_ui/module/hal_call_off_ui.h"
#include "settings_ui/module/kh_scanner_qt_module.h"
#include "settings_ui/module/translation_loader.h"
#include "settings_ui/sheet/shared_hal.h"
#include "settings_ui/sheet/sheet_window.h"

namespace settings_ui {
namespace {

// How long a page waits for the HAL once it was found not answering.
constexpr int kNotAnsweringGraceMs = 500;

const char* const kPageNames[KHPropPageManager::kPageCount] = {
    QT_TRANSLATE_NOOP("Global", "Device settings"),
    QT_TRANSLATE_NOOP("Global", "Driver settings"),
    QT_TRANSLATE_NOOP("Global", "Application settings"),
};

// The host program's full path, as the process's module file name gives it.
std::string HostProgramPath() {
  if (std::optional<std::string> windows = platform::module_file_name(nullptr)) return *windows;
  const std::optional<std::filesystem::path> host = platform::module_host_path(nullptr);
  return host ? host->string() : std::string();
}

// Deletes a widget the manager made unless its parent already took it.
void DeleteWidget(QPointer<QWidget> widget) {
  if (QWidget* alive = widget.data()) std::unique_ptr<QWidget>{alive}.reset();
}

}  // namespace

bool DestroysEveryPage(std::uint32_t windowsMajor, std::string_view hostPath) {
  // The shell of systems before version 6 destroys its pages with one call.
  return windowsMajor < 6 && platform::ascii_lower(hostPath).find("explorer.exe") != std::string::npos;
}

KHPropPageManager::KHPropPageManager() {
  // Made before this manager, the threads' list goes after it: the HAL still
  // held at the process's end is released from the destructor.
  KeepHalCallsOffTheUiThreadPastThisOwner();
}

KHPropPageManager::~KHPropPageManager() {
  // An attempt still out reports to nobody.
  if (m_pAnswers) m_pAnswers->Clear();
  // Pages belong to the host's windows; only the HAL reference is ours.
  ReleaseHal();
  // This runs at the process's end, after Qt's platform plug-in may have
  // gone: the application and the windows still open would be taken down
  // through it. They are left to the process's end instead (kept reachable).
  static QApplication* const leftToTheEnd = m_pOwnedApp.release();
  static_cast<void>(leftToTheEnd);
}

void KHPropPageManager::EnsureApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  m_pOwnedApp = std::make_unique<QApplication>(m_nArgc, m_argv);
}

void KHPropPageManager::DropIdleApplication() {
  if (!m_pOwnedApp || !m_Pages.empty()) return;
  if (QThread::currentThread()->loopLevel() > 0) return;
  PageManagerTranslations().Unload();
  m_pOwnedApp.reset();
}

bool KHPropPageManager::GetPageName(int pageId, platform::BSTR* name) {
  EnsureApplication();
  PageManagerTranslations().LoadTranslations();
  bool named = false;
  if (pageId >= 0 && pageId < kPageCount && name != nullptr) {
    const QString text = QCoreApplication::translate("Global", kPageNames[pageId]);
    *name = platform::Bstr(text.toStdU16String()).release();
    named = true;
  }
  DropIdleApplication();
  return named;
}

int KHPropPageManager::GetPageCount() {
  DropIdleApplication();
  return kPageCount;
}

bool KHPropPageManager::BindHal(const char16_t* inprocClsid, const char16_t* halClsid, QWidget* pageWindow) {
  if (m_pHAL) return true;
  if (inprocClsid == nullptr || halClsid == nullptr) return false;
  if (!m_pConnecting || m_InprocClsid != inprocClsid || m_HalClsid != halClsid) {
    if (m_pConnecting) return false;  // another scanner's attempt is out
    m_InprocClsid = inprocClsid;
    m_HalClsid = halClsid;
    if (!StartConnecting()) return false;
  }
  const std::shared_ptr<Connecting> attempt = m_pConnecting;
  // Off the sheet's thread: the sheet stays live, and its closing (the page
  // window going) ends the wait.
  const QPointer<QWidget> window(pageWindow);
  QEventLoop loop;
  bool windowGone = false;
  if (pageWindow != nullptr) {
    QObject::connect(pageWindow, &QObject::destroyed, &loop, [&] {
      windowGone = true;
      loop.quit();
    });
  }
  QTimer brief;
  if (m_bNotAnswering) {
    // A HAL found not answering is not waited for again: a working one
    // answers the attempt already out within this.
    brief.setSingleShot(true);
    QObject::connect(&brief, &QTimer::timeout, &loop, &QEventLoop::quit);
    brief.start(kNotAnsweringGraceMs);
  }
  attempt->loops.push_back(&loop);
  if (!attempt->done) loop.exec(QEventLoop::AllEvents);
  attempt->loops.erase(std::remove(attempt->loops.begin(), attempt->loops.end(), &loop), attempt->loops.end());
  if (windowGone || (pageWindow != nullptr && !window)) return false;
  if (!attempt->done || attempt->result == platform::RPC_E_TIMEOUT) {
    ShowNotAnswering(pageWindow);
    return false;
  }
  // Any answer but S_OK, 170 (another client) included, leaves no HAL.
  return static_cast<bool>(m_pHAL);
}

bool KHPropPageManager::StartConnecting() {
  platform::CLSID clsid;
  if (platform::CLSIDFromString(m_InprocClsid.c_str(), &clsid) != platform::S_OK) return false;
  platform::ComPtr<hal::IMRVHAL> hal;
  if (platform::create_instance(clsid, platform::CLSCTX_ALL, hal) != platform::S_OK || !hal) return false;
  if (!m_pReceiver) {
    m_pReceiver = std::make_unique<QObject>();
    m_pAnswers = std::make_shared<BackgroundAnswers>(m_pReceiver.get());
  }
  auto attempt = std::make_shared<Connecting>();
  attempt->hal = hal;
  m_pConnecting = attempt;
  const std::u16string xml = u"<HAL_CLSID>\r\n\t" + m_HalClsid + u"\r\n</HAL_CLSID>";
  ControlInTheBackground(std::move(hal), hal::MRVHAL_CC_CONNECT, xml, m_pAnswers,
                         [this, attempt](platform::HRESULT result) { OnConnected(attempt, result); });
  return true;
}

void KHPropPageManager::OnConnected(const std::shared_ptr<Connecting>& attempt, platform::HRESULT result) {
  attempt->done = true;
  attempt->result = result;
  if (m_pConnecting == attempt) m_pConnecting.reset();
  const bool wanted = !attempt->loops.empty() || !m_Pages.empty();
  if (result == platform::S_OK) {
    m_bNotAnswering = false;
    if (wanted && !m_pHAL) {
      const platform::ComPtr<SharedHal> shared =
          platform::make_com_object<SharedHal>(attempt->hal, m_InprocClsid, m_HalClsid);
      m_pHAL = platform::ComPtr<hal::IMRVHAL>(shared.get());
    } else {
      ReleaseHalOffTheUiThread(attempt->hal);
    }
  } else {
    ReleaseHalOffTheUiThread(attempt->hal);
    m_bNotAnswering = result == platform::RPC_E_TIMEOUT;
    // Tried again in the background while the sheet wants the HAL, so the
    // next page finds it as soon as it answers.
    if (m_bNotAnswering && wanted) StartConnecting();
  }
  attempt->hal = nullptr;
  for (QEventLoop* loop : attempt->loops) loop->quit();
}

void KHPropPageManager::ShowNotAnswering(QWidget* pageWindow) {
  if (m_pNotAnsweringBox) {
    m_pNotAnsweringBox->raise();
    return;
  }
  // Not modal: the sheet's Cancel goes on working.
  auto* box = new QMessageBox(QMessageBox::Critical, QCoreApplication::translate("KHScannerQTModule", "Error Occurred"),
                              NotAnsweringText(), QMessageBox::Ok,
                              pageWindow != nullptr ? pageWindow->window() : nullptr);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName(QStringLiteral("NotAnsweringBox"));
  box->setWindowModality(Qt::NonModal);
  box->show();
  m_pNotAnsweringBox = box;
}

void KHPropPageManager::ReleaseHal() {
  // Nobody waits for a HAL that does not answer its last calls.
  ReleaseHalOffTheUiThread(std::move(m_pHAL));
  m_pHAL = nullptr;
}

bool KHPropPageManager::CreatePage(int pageId, void* /*module*/, QWidget* pageWindow, void* user,
                                   const char16_t* inprocClsid, const char16_t* halClsid,
                                   ChangedCallback callback) {
  if (pageId < 0 || pageId >= kPageCount) return false;
  // The application first: the binding waits in its event loop.
  EnsureApplication();
  PageManagerTranslations().LoadTranslations();
  const QPointer<QWidget> window(pageWindow);
  if (!BindHal(inprocClsid, halClsid, pageWindow)) {
    DropIdleApplication();
    return false;
  }

  // The stand-in for a Qt widget embedded in the native page window; without
  // a page window it is a window of its own, and there is no sheet to fit.
  auto* winWidget = new QWidget(pageWindow);
  auto* page = new KHScannerQTModule(nullptr, winWidget, user, pageId, callback);
  QString guid = QString::fromStdU16String(halClsid);
  page->setGuid(guid);
  // Filling waits for the HAL with the sheet live: the sheet may close
  // meanwhile and take the page with it.
  const QPointer<KHScannerQTModule> alive(page);
  const QPointer<QWidget> holder(winWidget);
  page->setModule_Instance(m_pHAL.get());
  if (alive && pageId == kAppsPage) page->UpdateAppsSettings();
  if (alive && pageId == kDriverPage) page->UpdateDriverSettings();
  if (!alive || (pageWindow != nullptr && !window)) {
    DeleteWidget(holder);
    if (m_Pages.empty()) ReleaseHal();
    return false;
  }
  // Sized once filled, so the scanner's values fit as well as the texts.
  page->AdjustToContents();
  // Shown through a scroll area without a frame: a sheet held to a small
  // screen scrolls the page rather than cut it off.
  auto* scroll = new QScrollArea(winWidget);
  scroll->setObjectName(QStringLiteral("PageScrollArea"));
  scroll->setFrameShape(QFrame::NoFrame);
  // The page's own boxes take the focus; the area around them is no Tab stop.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidget(page);
  scroll->resize(page->size());
  winWidget->resize(page->size());
  winWidget->show();
  if (pageWindow != nullptr) FitSheetAround(pageWindow, winWidget);
  m_Pages.push_back(Page{pageId, page, winWidget});
  page->show();
  return true;
}

void KHPropPageManager::DestroyPage(int pageId) {
  if (m_Pages.empty()) {
    DropIdleApplication();
    return;
  }
  if (DestroysEveryPage(platform::os_version().major, HostProgramPath())) {
    for (const Page& page : m_Pages) {
      DeleteWidget(page.module.data());
      DeleteWidget(page.winWidget);
    }
    m_Pages.clear();
  } else {
    auto found = m_Pages.begin();
    while (found != m_Pages.end() && found->id != pageId) ++found;
    if (found == m_Pages.end()) return;
    DeleteWidget(found->module.data());
    DeleteWidget(found->winWidget);
    m_Pages.erase(found);
    if (!m_Pages.empty()) return;
  }
  DropIdleApplication();
  ReleaseHal();
}

int KHPropPageManager::ApplyChanges(int pageId) {
  DropIdleApplication();
  for (const Page& page : m_Pages) {
    if (page.id == pageId && page.module) page.module->ApplyChanges();
  }
  return 1;
}

KHPropPageManager& PropPageManager() {
  static KHPropPageManager manager;
  return manager;
}

}  // namespace settings_ui
