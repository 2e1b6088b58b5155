// What the tool says when it cannot open its window: a message box the user
// answers, and the same line on stderr for a parent that reads it.
#pragma once

#include <QString>

namespace calibrator {

// Why a start failed, as the user reads it.
enum class StartFailure {
  NoScannerName,
  ScannerNotFound,       // no scanner of that name is installed
  ScannerNotAnswering,   // its HAL did not answer within its bound
  ScannerBusy,           // another program holds it
  ScannerNotReady,       // it could not be connected or reserved otherwise
  CleaningNotOffered,    // the model's driver has no cleaning
  NoSharedMemory,        // /dev/shm has no room left (space or files)
  RunNotStarted,
};

// The box's text for a failure, in the installed translator's language.
QString StartFailureText(StartFailure failure);

// Shows the box (its details, when given, under "Show Details") and waits
// for the user. An unattended run (DUNE9X_UNATTENDED_BOX_MS set) closes the
// box after that many milliseconds, so a scripted start never hangs on it.
void ShowStartFailure(StartFailure failure, const QString& details);

}  // namespace calibrator
