// The calibration tool's program: one run for the scanner named on the
// command line ("<symbolic name> [Clean]").
#pragma once

#include <QStringList>

namespace calibrator {

inline constexpr int kExitNoRun = -1;         // no symbolic name, or the run did not start
inline constexpr int kExitNotConnected = -2;  // scanner not found, not connected or not locked
inline constexpr int kExitNoSharedMemory = -3;  // /dev/shm has no room left: never said as busy

// Cleaning only for exactly "<program> <name> Clean"; anything else calibrates.
bool CleanRequested(const QStringList& arguments);

int CalibratorMain(int argc, char** argv);

}  // namespace calibrator
