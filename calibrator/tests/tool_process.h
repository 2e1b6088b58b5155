// The calibration tool run as a child process, as its parent sees it.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace calibrator::testing {

// Runs `program` to its end with this process's environment and `extra` on
// top; its exit code as an 8-bit parent reads it, its stderr in `errors`.
int RunCalibratorProgram(const QString& program, const QStringList& arguments, QString* errors = nullptr,
                         const QProcessEnvironment& extra = QProcessEnvironment());

}  // namespace calibrator::testing
