// CHALWrapper: the calibration tool's one client of the scan path. It finds
// the scanner by its symbolic name, connects and locks it through the
// in-process HAL module, loads the settings plug-in for its pictures and
// texts, and starts and polls a calibration or cleaning run.
#pragma once

#include <QPluginLoader>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "calibrator/start_failure.h"
#include "common/logging/log_client.h"
#include "hal/interface/mrvhal.h"
#include "platform/com/com_ptr.h"
#include "settings_ui/module/kes_interfaces.h"

namespace calibrator {

// Run status codes of the scanner's calibration and cleaning.
enum OperationStatus : std::uint32_t {
  kStatusInProgress = 4,
  kStatusComplete = 5,
  kStatusCompleteWithError = 6,
  kStatusCanceled = 7,
};

// What the window says when the HAL did not answer within its bound.
QString NotAnsweringText();

class CHALWrapper {
  DUNE9X_LOGGING_BLOCK("CHALWrapper")

 public:
  explicit CHALWrapper(bool clean);
  virtual ~CHALWrapper();
  CHALWrapper(const CHALWrapper&) = delete;
  CHALWrapper& operator=(const CHALWrapper&) = delete;

  platform::HRESULT Initialize(const std::string& symbolicName);
  platform::HRESULT StartOperation();
  // Safe on another thread than the window's while the window reads none of
  // the texts and numbers it sets.
  platform::HRESULT GetOperationStatus(bool cancel, std::uint32_t* status);
  void UnInitialize();
  QString TranslateString(const QString& text) const;

  std::string m_strSymbolicName;
  std::string m_strFriendlyName;
  std::string m_strVendor;
  std::string m_strModulePath;
  std::string m_strSupportedLanguages = "E";
  QString m_strErrorText;
  // What the user is told when Initialize or StartOperation failed.
  StartFailure m_eStartFailure = StartFailure::ScannerNotReady;
  QString m_strErrMessageText;
  QString m_strMaintenanceText;
  QString m_strStatusText;
  int m_nProgress = 0;
  const bool m_bClean;
  bool m_bCancelAbility = true;
  bool m_bRunning = false;
  // A call found the HAL not answering (or the window left one unanswered):
  // the last calls to it would only wait for their bound too.
  std::atomic<bool> m_bHalNotAnswering{false};
  IKesModuleBase* m_pModuleBase = nullptr;
  IKesModuleScanner* m_pModuleScanner = nullptr;

 private:
  // One control with an optional number in; the reply in `reply`.
  platform::HRESULT SendControl(std::uint32_t code, std::string_view xmlIn, std::optional<std::uint32_t> numberIn,
                                std::optional<std::string>* reply, std::uint32_t* numberOut);
  QString TranslateUtf8(const std::string& text) const { return TranslateString(QString::fromStdString(text)); }
  platform::HRESULT InitializeSteps(const std::string& symbolicName);
  // A start that failed on a /dev/shm with no room left is said as that.
  void SayFullSharedMemory();
  platform::HRESULT LoadModule();
  // The exception line of a negative result; `operation` names the caller.
  void LogException(const char* operation, platform::HRESULT hr);
  // The error lines of a failed control: the exception line, then the
  // result and the reply.
  void LogControlFailure(platform::HRESULT hr, const std::optional<std::string>& reply);

  platform::ComPtr<hal::IMRVHAL> m_spHAL;
  // Kept so the plug-in's instance goes before the application does.
  std::unique_ptr<QPluginLoader> m_pLoader;
};

}  // namespace calibrator
