// The calibration tool as a child process.
#include "calibrator/tests/tool_process.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryFile>

#include "framework/diagnostics/testing/diag_test_setup.h"

namespace calibrator::testing {

namespace {
// Runs the calibration tool as a child with a prepared environment, and turns on and reads back
// the log it leaves in a machine root. The environment starts from this process's own, then gains
// the leak suppressions below and a setting that closes start-up boxes. A test that wants log text
// calls EnableToolLog before the run and ToolLog after it, both with the same root.
constexpr const char* kQtLeaks = "leak:libQt5Gui.so\nleak:libQt5Core.so\nleak:libQt5Widgets.so\nleak:libfontconfig.so\n";
}  // namespace

// The suppression file stays in `folder` after this returns, since the environment carries only
// its path: the folder must outlast every child started with it. If the file cannot be opened,
// LSAN_OPTIONS keeps its inherited value.
QProcessEnvironment ToolEnvironment(const std::string& folder) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // A box the tool shows when it cannot start closes by itself.
  environment.insert(QStringLiteral("DUNE9X_UNATTENDED_BOX_MS"), QStringLiteral("0"));
  QFile suppressions(QString::fromStdString(folder) + QStringLiteral("/lsan.supp"));
  if (suppressions.open(QIODevice::WriteOnly)) {
    suppressions.write(kQtLeaks);
    environment.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") + suppressions.fileName());
  }
  return environment;
}

int RunCalibratorProgram(const QString& program, const QStringList& arguments, QString* errors,
                         const QProcessEnvironment& extra) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Entries in `extra` replace inherited ones of the same name. LSAN_OPTIONS is set after this, so
  // a value for it in `extra` is replaced in turn once the temporary file opens.
  environment.insert(extra);
  // Under the leak checker: Qt's offscreen screens outlive the application.
  QTemporaryFile suppressions;
  if (suppressions.open()) {
    suppressions.write(kQtLeaks);
    // The child opens the file by name while it is still open here, so the text must leave Qt's
    // buffer first. The file is deleted when this function returns, after the wait.
    suppressions.flush();
    environment.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") + suppressions.fileName());
  }
  // A box the tool shows when it cannot start closes by itself.
  if (!environment.contains(QStringLiteral("DUNE9X_UNATTENDED_BOX_MS"))) {
    environment.insert(QStringLiteral("DUNE9X_UNATTENDED_BOX_MS"), QStringLiteral("0"));
  }
  process.setProcessEnvironment(environment);
  process.start(program, arguments);
  // Two minutes at most. A child that fails to start or overruns marks the test failed, but the
  // function still goes on to read stderr and return a code.
  EXPECT_TRUE(process.waitForFinished(120000)) << program.toStdString();
  // The tool writes its texts as UTF-8.
  if (errors != nullptr) *errors = QString::fromUtf8(process.readAllStandardError());
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  return process.exitCode();
}

void EnableToolLog(const platform::MachineRoot& root) {
  namespace diag = framework::diagnostics;
  diag::DiagConfig config = diag::testing::InstallEmitter(root);
  for (const char* feature : {"MRVScannerCalibrator", "CHALWrapper", "CHALWrapper.Data"}) {
    config.SetLevel("MRVScannerCalibrator", feature, 7);
  }
  // The levels are set on the local `config`, so saving comes after the loop.
  diag::testing::SaveConfig(root, config);
}

std::string ToolLog(const platform::MachineRoot& root) {
  std::string text;
  for (const auto& line : framework::diagnostics::testing::ReadLog(root, "Kestrelon", "MRVScannerCalibrator")) {
    text.append(line.source).append(": ").append(line.message).append("\n");
  }
  return text;
}

}  // namespace calibrator::testing
