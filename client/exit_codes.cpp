// The exit code table.
#include "client/exit_codes.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace mainjob {

namespace {

// Holds the exit code table and the three ways to read it: whole, by code, or as help text. All
// three work from these constant rows, so a row added here reaches each of them. Rows stand in
// ascending order of code, and the help text prints them in that order. A remedy of "-" means
// there is nothing to do. Meanings and remedies carry no final full stop, because ExitCodeHelp
// adds it.
constexpr std::array kRows = {
    ExitCodeRow{kExitOk, "done",
                "every sheet fed was written whole; the feeder is empty, or the presses waited for were served",
                "-", kFrontEnd | kButtonApplication},
    ExitCodeRow{kExitFailure, "failed",
                "the scanner or the program refused: the scanner busy with another program, a cover open, a "
                "multifeed, a page that cannot be written, a full disk; the last line names the cause",
                "do what the last line says, then run again", kFrontEnd | kButtonApplication},
    ExitCodeRow{kExitUsage, "usage",
                "the command line is wrong: an unknown option, a value out of range, a mode or resolution the "
                "scanner does not offer",
                "see --help", kFrontEnd | kButtonApplication},
    ExitCodeRow{kExitEmptyFeeder, "empty feeder", "the feeder held no paper: nothing was scanned",
                "put paper in the feeder", kFrontEnd | kButtonApplication},
    ExitCodeRow{kExitJam, "jam", "paper jam: a sheet stuck in the scanner's path and is lost",
                "open the scanner's cover, take the sheet out, close the cover", kFrontEnd | kButtonApplication},
    ExitCodeRow{kExitGone, "scanner gone",
                "the scanner was unplugged, stopped answering for one device time-out, or its HAL process ended; "
                "a sheet in its path then is lost",
                "plug the scanner in or switch it on; the next run asks it afresh", kFrontEnd | kButtonApplication},
    ExitCodeRow{kExitInterrupted, "stopped",
                "stopped by Ctrl-C (SIGINT, SIGTERM, SIGHUP, SIGQUIT) or by an installation of the package asking "
                "the run to finish; a second Ctrl-C loses the sheet being read",
                "run again for the sheets left in the feeder", kFrontEnd | kButtonApplication},
    ExitCodeRow{kExitMachine, "machine",
                "the machine's shared memory cannot be used: no room in /dev/shm (space or files), or a damaged "
                "run/kobjects.lock; no sheet was fed",
                "free room in /dev/shm, or remove the file the last line names", kFrontEnd | kButtonApplication},
    ExitCodeRow{kExitCalibrationNoSharedMemory, "no shared memory",
                "the calibration tool cannot use the machine's shared memory: no room in /dev/shm (space or files), "
                "or a damaged run/kobjects.lock",
                "free room in /dev/shm, or remove the file the tool names", kCalibrationTool},
    ExitCodeRow{kExitCalibrationNotConnected, "not connected",
                "the calibration tool could not connect to the scanner: not found, not connected or not reserved",
                "check the scanner is attached and no other program uses it", kCalibrationTool},
    ExitCodeRow{kExitCalibrationNoRun, "no run",
                "the calibration tool was given no scanner's symbolic name, or its run failed to start",
                "start it from the scanner's settings page", kCalibrationTool},
};

// Appends `text` folded to lines of at most `width` characters after `indent`.
void Fold(std::string& out, std::string_view text, std::size_t indent, std::size_t width) {
  // The caller has already filled the first `indent` columns (the code's number), so counting
  // starts there and only later lines get padding.
  std::size_t column = indent;
  bool first = true;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    // Without a further space the word was the rest of the text, and emptying `text` ends the
    // loop.
    text = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
    // The 1 is the space before the word. With width 79 and column 70, a word of 8 ends at 79 and
    // stays, while one of 9 goes to the next line. The first word of a line skips the test, so a
    // word wider than the line is written whole rather than looping or being cut.
    if (!first && column + 1 + word.size() > width) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
      // Keeps the separating space off the start of the new line, which would shift it one column
      // past the indent.
      first = true;
    }
    if (!first) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    first = false;
  }
  out += '\n';
}

}  // namespace

std::span<const ExitCodeRow> ExitCodeTable() { return kRows; }

// The pointer leads into the constant table, so it stays valid and the caller must not free it.
const ExitCodeRow* FindExitCode(int code) {
  for (const ExitCodeRow& row : kRows) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

std::string ExitCodeHelp() {
  constexpr std::size_t kIndent = 6;
  constexpr std::size_t kWidth = 79;
  std::string text = "Exit status (shared by dune9x-scan, dune9x-button-app and MRVScannerCalibrator):\n";
  for (const ExitCodeRow& row : kRows) {
    char head[16];
    // Two spaces, the code padded to three and one space make 6 columns, the same as kIndent: "  7
    // " and "  253 ". A change to one needs the other, or folded lines no longer align with the
    // first.
    std::snprintf(head, sizeof head, "  %-3d ", row.code);
    text += head;
    std::string said = std::string(row.name) + ": " + row.meaning + ".";
    // The string_view compares the characters; comparing the bare pointers would not.
    if (std::string_view(row.remedy) != "-") said += std::string(" To do: ") + row.remedy + ".";
    Fold(text, said, kIndent, kWidth);
  }
  return text;
}

}  // namespace mainjob
