#include "calibrator/calibrator_main.h"

#include <QApplication>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "calibrator/calibrator_dialog.h"
#include "calibrator/calibrator_language.h"
#include "calibrator/close_request.h"
#include "calibrator/hal_wrapper.h"
#include "calibrator/program_log.h"
#include "common/logging/diagnostics.h"
#include "calibrator/start_failure.h"
#include "common/util/path_setup.h"
#include "platform/base/bitness.h"
#include "platform/machine/machine_root.h"

namespace calibrator {
namespace {

// Stops the diagnostics on every way out.
struct DiagnosticsScope {
  DiagnosticsScope() { common::StartDiagnostics("Kestrelon", "MRVScannerCalibrator"); }
  ~DiagnosticsScope() { common::StopDiagnostics(); }
  DiagnosticsScope(const DiagnosticsScope&) = delete;
  DiagnosticsScope& operator=(const DiagnosticsScope&) = delete;
};

// Ends the process at once when the window closed on a HAL that does not
// answer: the poll still out, and the last calls to the HAL, would each hold
// the process for the HAL's bound. Closing the connection (the process's
// end) is the HAL's final release, so nothing is left held.
[[noreturn]] void EndWithoutTheHal(ProgramLog& log, int exitCode) {
  log.Error("The scanner is not answering: the tool ends without waiting for it.");
  common::StopDiagnostics();
  std::fflush(nullptr);
  std::_Exit(exitCode);
}

}  // namespace

bool CleanRequested(const QStringList& arguments) {
  return arguments.size() == 3 && arguments[2] == QLatin1String("Clean");
}

int CalibratorMain(int argc, char** argv) {
  // The tool ships as x86: its folders, registry view and modules are the
  // 32-bit ones the package installs for it.
  platform::set_process_bitness(platform::Bitness::X86);
  try {
    // A machine that is not there (never set up, or removed) has no scanner
    // to calibrate: said on the console, before any window.
    platform::MachineRoot::current().prepare();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "MRVScannerCalibrator: %s\n", error.what());
    return kExitNoRun;
  }
  DiagnosticsScope diagnostics;
  common::AddCommonFilesToPath("Kestrelon2010_MRVScannerCalibrator");
  ProgramLog log;
  QApplication app(argc, argv);
  // Qt's own texts (a box's "Show Details...") in the system's language.
  QTranslator qtTranslator;
  if (LoadQtCatalogue(qtTranslator, QLocale::system())) app.installTranslator(&qtTranslator);
  // The system's language until the driver names those it has, so a start
  // that fails says why in the user's language.
  QTranslator translator;
  const auto useLanguage = [&](const QString& letters) {
    QCoreApplication::removeTranslator(&translator);
    if (LoadCalibratorTranslation(translator, PickCalibratorLanguage(QLocale::system().name(), letters))) {
      app.installTranslator(&translator);
    }
  };
  useLanguage(QString());
  const QStringList arguments = app.arguments();
  if (arguments.size() < 2) {
    log.Error("There is no arguments. The symbolyc name of the scanner should be passed as argument.");
    ShowStartFailure(StartFailure::NoScannerName, QString());
    return kExitNoRun;
  }
  const bool clean = CleanRequested(arguments);
  const std::string symbolicName = arguments[1].toStdString();
  // Declared after the application, so the plug-in goes before it does.
  CHALWrapper wrapper(clean);
  const platform::HRESULT hr = wrapper.Initialize(symbolicName);
  if (hr != platform::S_OK) {
    log.Error("lldWrap.Initialize FAILED hr=%08X. Symbolic name '%s' probably is wrong.", static_cast<unsigned>(hr),
              symbolicName.c_str());
    wrapper.UnInitialize();
    ShowStartFailure(wrapper.m_eStartFailure, wrapper.m_strErrorText);
    return wrapper.m_eStartFailure == StartFailure::NoSharedMemory ? kExitNoSharedMemory : kExitNotConnected;
  }
  useLanguage(QString::fromStdString(wrapper.m_strSupportedLanguages));

  int exitCode = kExitNoRun;
  if (wrapper.StartOperation() == platform::S_OK) {
    MRVScannerCalibrator dialog(&wrapper);
    // Asked to close, the window closes as its Cancel closes it.
    const CloseRequest closeRequest([&dialog] { dialog.reject(); });
    dialog.show();
    exitCode = app.exec();
    if (wrapper.m_bHalNotAnswering) EndWithoutTheHal(log, exitCode);
  } else {
    // Nobody waits for the last calls to a HAL that did not answer.
    if (wrapper.m_bHalNotAnswering) {
      ShowStartFailure(wrapper.m_eStartFailure, wrapper.m_strErrorText);
      EndWithoutTheHal(log, kExitNoRun);
    }
    wrapper.UnInitialize();
    ShowStartFailure(wrapper.m_eStartFailure, wrapper.m_strErrorText);
    if (wrapper.m_eStartFailure == StartFailure::NoSharedMemory) exitCode = kExitNoSharedMemory;
  }
  wrapper.UnInitialize();
  return exitCode;
}

}  // namespace calibrator
