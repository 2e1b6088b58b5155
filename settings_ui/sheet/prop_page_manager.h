// KHPropPageManager: the pages a property sheet asked for, the one HAL
// connection they share, and the Qt application when the host has none.
#pragma once

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hal/interface/mrvhal.h"
#include "platform/com/com_ptr.h"
#include "platform/text/bstr.h"
#include "settings_ui/module/hal_call_off_ui.h"
#include "settings_ui/module/module_base.h"

namespace settings_ui {

class KHScannerQTModule;

class KHPropPageManager {
 public:
  static constexpr int kPageCount = 3;

  KHPropPageManager();
  ~KHPropPageManager();
  KHPropPageManager(const KHPropPageManager&) = delete;
  KHPropPageManager& operator=(const KHPropPageManager&) = delete;

  int GetPageCount();
  // A new BSTR with the page's translated name; false for unknown ids.
  bool GetPageName(int pageId, platform::BSTR* name);
  // Builds page `pageId` inside `pageWindow` (in a window of its own when
  // null); connects to the HAL first when no page holds it yet. False for
  // every failure.
  bool CreatePage(int pageId, void* module, QWidget* pageWindow, void* user, const char16_t* inprocClsid,
                  const char16_t* halClsid, ChangedCallback callback);
  // Removes page `pageId`, or every page when DestroysEveryPage says so.
  void DestroyPage(int pageId);
  int ApplyChanges(int pageId);

  bool HalHeld() const { return static_cast<bool>(m_pHAL); }
  int OpenPages() const { return static_cast<int>(m_Pages.size()); }
  bool ApplicationOwned() const { return static_cast<bool>(m_pOwnedApp); }

 private:
  struct Page {
    int id = 0;
    QPointer<KHScannerQTModule> module;
    QPointer<QWidget> winWidget;
  };

  // One connection attempt, shared by every page that waits for it.
  struct Connecting {
    platform::ComPtr<hal::IMRVHAL> hal;
    bool done = false;
    platform::HRESULT result = platform::E_FAIL;
    std::vector<QEventLoop*> loops;
  };

  // Connects to the HAL while the sheet stays live; false when it does not
  // connect or the page window went meanwhile. Pages that ask while another
  // attempt is out wait for that one. Once the HAL was found not answering,
  // an attempt goes on in the background and a page waits for it only
  // briefly, saying the scanner is not answering when it is still out.
  bool BindHal(const char16_t* inprocClsid, const char16_t* halClsid, QWidget* pageWindow);
  // Starts an attempt in the background; false when the module cannot be made.
  bool StartConnecting();
  void OnConnected(const std::shared_ptr<Connecting>& attempt, platform::HRESULT result);
  void ShowNotAnswering(QWidget* pageWindow);
  void ReleaseHal();
  // Creates the application when the process has none (or keeps the one
  // still owned from before).
  void EnsureApplication();
  // With no page open, deletes the owned application unless one of its
  // event loops runs on this thread (a page waiting for the calibration tool,
  // a modal box): that loop would go on in a freed dispatcher. It is then
  // deleted by the next call made with no loop running; one still owned at the
  // process's end is left to it.
  void DropIdleApplication();

  std::vector<Page> m_Pages;
  platform::ComPtr<hal::IMRVHAL> m_pHAL;
  std::u16string m_InprocClsid;
  std::u16string m_HalClsid;
  std::shared_ptr<Connecting> m_pConnecting;
  // The last attempt found the HAL not answering.
  bool m_bNotAnswering = false;
  QPointer<QMessageBox> m_pNotAnsweringBox;
  // Where the attempts' answers arrive (on this thread).
  std::unique_ptr<QObject> m_pReceiver;
  std::shared_ptr<BackgroundAnswers> m_pAnswers;
  int m_nArgc = 1;
  char m_szArg0[16] = "DUNE9XQK";
  char* m_argv[2] = {m_szArg0, nullptr};
  std::unique_ptr<QApplication> m_pOwnedApp;
};

// Whether one destroy call takes every page: a shell of a Windows before
// version 6 (major `windowsMajor`) hosting the sheet, told by its program
// path holding "explorer.exe" in any case.
bool DestroysEveryPage(std::uint32_t windowsMajor, std::string_view hostPath);

// The process's manager behind the exports (made on first use).
KHPropPageManager& PropPageManager();

}  // namespace settings_ui
