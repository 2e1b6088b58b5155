// The calibration tool run as a child process, as its parent sees it.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <string>

#include "platform/machine/machine_root.h"

namespace calibrator::testing {

// Runs `program` to its end with this process's environment and `extra` on
// top; its exit code as an 8-bit parent reads it, its stderr in `errors`.
int RunCalibratorProgram(const QString& program, const QStringList& arguments, QString* errors = nullptr,
                         const QProcessEnvironment& extra = QProcessEnvironment());

// Has the tool's diagnostics write every level of its program, wrapper and
// dialog features into the root's log.
void EnableToolLog(const platform::MachineRoot& root);

// The messages the tool logged so far, one a line.
std::string ToolLog(const platform::MachineRoot& root);

}  // namespace calibrator::testing
