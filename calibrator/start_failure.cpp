// The tool's start-failure box.
#include "calibrator/start_failure.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include "calibrator/hal_wrapper.h"

namespace calibrator {
namespace {

// The context has to match the one in the translation files; without a match Qt returns the
// English source text.
QString Tr(const char* text) { return QCoreApplication::translate("MRVScannerCalibrator", text); }

}  // namespace

QString StartFailureText(StartFailure failure) {
  switch (failure) {
    case StartFailure::NoScannerName:
      return Tr("The calibration tool needs the name of a scanner.\nStart it from the scanner's settings.");
    case StartFailure::ScannerNotFound:
      return Tr("The scanner could not be found.\nCheck that it is connected and switched on.");
    case StartFailure::ScannerNotAnswering:
      return NotAnsweringText() + QLatin1Char('\n') + Tr("Please try again later.");
    case StartFailure::ScannerBusy:
      return Tr("The scanner is in use by another application.\nClose that application and try again.");
    case StartFailure::NoSharedMemory:
      return Tr("There is no room in /dev/shm, the memory the scanner's programs share (its space or its files are "
                "used up).\nFree some room and try again.");
    case StartFailure::CleaningNotOffered:
      return Tr("This scanner does not offer cleaning.");
    case StartFailure::ScannerNotReady:
      return Tr("The scanner could not be found, connected or reserved.\nCheck that it is connected and that no "
                "other application is using it.");
    case StartFailure::RunNotStarted:
      return Tr("The scanner did not start the operation.\nPlease try again.");
  }
  // Reached only by a value outside the enum. Leaving out a default label lets the compiler warn
  // when a new failure has no text.
  return {};
}

void ShowStartFailure(StartFailure failure, const QString& details) {
  const QString text = StartFailureText(failure);
  // Written before the box opens, because exec blocks until it is closed and a parent process
  // would otherwise wait that long for the reason.
  std::fprintf(stderr, "%s\n", text.toUtf8().constData());
  if (!details.isEmpty()) std::fprintf(stderr, "%s\n", details.toUtf8().constData());
  QMessageBox box(QMessageBox::Critical, Tr("Scanner Calibration"), text, QMessageBox::Ok);
  if (!details.isEmpty()) box.setDetailedText(details);
  bool unattended = false;
  // The flag becomes true only when the variable holds an integer, so an unset or non-numeric
  // value leaves the box to the user. A negative value such as -5 is raised to 0 below and closes
  // the box as soon as its event loop runs.
  const int closeAfterMs = qEnvironmentVariableIntValue("DUNE9X_UNATTENDED_BOX_MS", &unattended);
  // The timer fires inside the loop that exec runs. With the box as its context, it is dropped if
  // the user answers first and the box is gone.
  if (unattended) QTimer::singleShot(std::max(closeAfterMs, 0), &box, &QMessageBox::accept);
  box.exec();
}

}  // namespace calibrator
