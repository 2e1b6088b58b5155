// The one table of exit codes every program that scans shares (the front
// end, the button application, the calibration tool): what each code means
// and what to do about it. --help prints it, README shows it.
#pragma once

#include <span>
#include <string>

namespace mainjob {

// The codes a run ends with.
enum ExitCode : int {
  kExitOk = 0,
  kExitFailure = 1,
  kExitUsage = 2,
  kExitEmptyFeeder = 3,
  kExitJam = 4,
  kExitGone = 5,
  kExitInterrupted = 6,
  kExitMachine = 7,
  // The calibration tool's own, as the settings page that starts it reads
  // them (its -3, -2 and -1).
  kExitCalibrationNoSharedMemory = 253,
  kExitCalibrationNotConnected = 254,
  kExitCalibrationNoRun = 255,
};

// Which programs end with a code.
enum ExitUser : unsigned {
  kFrontEnd = 1u << 0,
  kButtonApplication = 1u << 1,
  kCalibrationTool = 1u << 2,
  kEveryProgram = kFrontEnd | kButtonApplication | kCalibrationTool,
};

struct ExitCodeRow {
  int code;
  const char* name;     // a word or two: "jam"
  const char* meaning;  // the ending it says
  const char* remedy;   // what to do
  unsigned users;       // ExitUser bits
};

// Every code, lowest first.
std::span<const ExitCodeRow> ExitCodeTable();

// The row of `code`, or nullptr for a code no program ends with.
const ExitCodeRow* FindExitCode(int code);

// The table as --help prints it: a heading and a line or more a code.
std::string ExitCodeHelp();

}  // namespace mainjob
