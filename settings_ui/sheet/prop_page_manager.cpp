#include "settings_ui/sheet/prop_page_manager.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>

#include <filesystem>
#include <optional>
#include <string>

#include "hal/interface/mrvhal_codes.h"
#include "platform/com/class_registry.h"
#include "platform/com/guid.h"
#include "platform/com/variant.h"
#include "platform/modules/module_loader.h"
#include "platform/process/system_info.h"
#include "platform/text/case_fold.h"
#include "settings_ui/module/hal_call_off_ui.h"
#include "settings_ui/module/kh_scanner_qt_module.h"
#include "settings_ui/module/translation_loader.h"
#include "settings_ui/sheet/sheet_window.h"

namespace settings_ui {
namespace {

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

KHPropPageManager::KHPropPageManager() = default;

KHPropPageManager::~KHPropPageManager() {
  // Pages belong to the host's windows; only the HAL reference is ours.
  ReleaseHal();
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
  platform::CLSID clsid;
  if (platform::CLSIDFromString(inprocClsid, &clsid) != platform::S_OK) return false;
  platform::ComPtr<hal::IMRVHAL> hal;
  if (platform::create_instance(clsid, platform::CLSCTX_ALL, hal) != platform::S_OK || !hal) return false;
  const std::u16string xml = u"<HAL_CLSID>\r\n\t" + std::u16string(halClsid) + u"\r\n</HAL_CLSID>";
  platform::Bstr in(xml);
  platform::Bstr out;
  platform::Variant bufIn;
  platform::Variant bufOut;
  // Off the sheet's thread: the sheet stays live, and its closing (the page
  // window going) ends the wait.
  const QPointer<QWidget> window(pageWindow);
  const std::optional<platform::HRESULT> answer =
      ControlOffTheUiThread(hal, hal::MRVHAL_CC_CONNECT, in.get(), out.put(), bufIn.get(), bufOut.get(), pageWindow);
  if (!answer || (pageWindow != nullptr && !window)) {
    ReleaseHalOffTheUiThread(std::move(hal));
    return false;
  }
  if (*answer == platform::RPC_E_TIMEOUT) {
    // Not modal: the sheet's Cancel goes on working.
    auto* box = new QMessageBox(QMessageBox::Critical, QCoreApplication::translate("KHScannerQTModule", "Error Occurred"),
                                NotAnsweringText(), QMessageBox::Ok, pageWindow != nullptr ? pageWindow->window() : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("NotAnsweringBox"));
    box->setWindowModality(Qt::NonModal);
    box->show();
  }
  // Any answer but S_OK, 170 (another client) included, leaves no HAL.
  if (*answer != platform::S_OK) return false;
  m_pHAL = std::move(hal);
  return true;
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
