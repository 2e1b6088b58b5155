#include "calibrator/calibrator_main.h"

#include <QApplication>
#include <QLocale>
#include <QTranslator>

#include <memory>

#include "calibrator/calibrator_dialog.h"
#include "calibrator/calibrator_language.h"
#include "calibrator/hal_wrapper.h"
#include "calibrator/program_log.h"
#include "common/logging/diagnostics.h"
#include "common/util/path_setup.h"

namespace calibrator {
namespace {

// Stops the diagnostics on every way out.
struct DiagnosticsScope {
  DiagnosticsScope() { common::StartDiagnostics("Kestrelon", "MRVScannerCalibrator"); }
  ~DiagnosticsScope() { common::StopDiagnostics(); }
  DiagnosticsScope(const DiagnosticsScope&) = delete;
  DiagnosticsScope& operator=(const DiagnosticsScope&) = delete;
};

}  // namespace

bool CleanRequested(const QStringList& arguments) {
  return arguments.size() == 3 && arguments[2] == QLatin1String("Clean");
}

int CalibratorMain(int argc, char** argv) {
  DiagnosticsScope diagnostics;
  common::AddCommonFilesToPath("Kestrelon2010_MRVScannerCalibrator");
  ProgramLog log;
  QApplication app(argc, argv);
  const QStringList arguments = app.arguments();
  if (arguments.size() < 2) {
    log.Error("There is no arguments. The symbolyc name of the scanner should be passed as argument.");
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
    return kExitNotConnected;
  }
  const QString code =
      PickCalibratorLanguage(QLocale::system().name(), QString::fromStdString(wrapper.m_strSupportedLanguages));
  QTranslator translator;
  if (LoadCalibratorTranslation(translator, code)) app.installTranslator(&translator);

  int exitCode = kExitNoRun;
  if (wrapper.StartOperation() == platform::S_OK) {
    MRVScannerCalibrator dialog(&wrapper);
    dialog.show();
    exitCode = app.exec();
  }
  wrapper.UnInitialize();
  return exitCode;
}

}  // namespace calibrator
