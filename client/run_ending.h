// How a run ended, said once for every program and road: what the run
// measured goes in, its exit code (from the one table) and its last line
// come out. The line names the cause first (where two meet, the one that
// ended the run: a HAL that ended after a stop is the HAL's end), then every
// sheet the run lost, then what it kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/page_folder.h"

namespace mainjob {

// What a run measured of its end.
struct RunEnding {
  std::string program;  // the line's first word: "dune9x-scan"
  std::string what = "scan";  // what the program runs: "scan", "batch"
  // The scan's own end: 0 done, or a code of the table with the reason the
  // scan measured (the scanner's answer, the errno). kExitInterrupted here
  // is the stop's own end ("cancelled").
  int code = 0;
  std::string reason;
  // How the run was asked to end: the first stop signal (0: none), a second
  // one (stopped at once), an installation's request to finish.
  int signal = 0;
  bool again = false;
  bool installation = false;
  // The run gave up on a scan that did not stop within its grace.
  bool stuck = false;
  // Nothing was fed: the stop came while the scanner's lamp warmed up.
  bool lamp_warming = false;
  // What a program that fed nothing was doing when stopped ("while the
  // pages were loaded: ..."), said after the stop.
  std::string doing;
  // The pages whose sheets left the tray and are not written, lowest first.
  std::vector<std::uint32_t> lost_pages;
  // A sheet may have been in the scanner's path when the run ended, and
  // which is not known (a scan that did not come back).
  bool lost_unknown = false;
  // Page sides written, and where; the folder is looked at when said. No
  // folder: the run was refused before it had one, and nothing is said of it.
  int sides = 0;
  std::filesystem::path folder;
  // The folder the sides were written in, as opened: the line says where it
  // is when `folder` no longer names it, and a run that went well then fails.
  std::shared_ptr<const PageFolder> opened;
  // Something else of the run (its timings) is not where the user named it:
  // a run that went well fails.
  bool misplaced = false;
};

struct SaidEnding {
  int code = 0;
  std::string line;  // without the newline
};

// The run's exit code and last line.
SaidEnding SayEnding(const RunEnding& ending);
// Writes the run's last line to standard error; its exit code.
int EndRun(const RunEnding& ending);
// A run of `program` refused or failed before it had an output folder.
RunEnding RunRefused(std::string program, std::string what, int code, std::string reason);
// The same code and the cause alone, without the program's name and what was
// kept (empty for a run that ended well), for a line of the program's own.
SaidEnding SayCause(const RunEnding& ending);

// " while page 2 was read: that sheet left the tray and is lost" (what
// follows a cause), or empty.
std::string LostSheet(const RunEnding& ending);

// "SIGINT" and the like.
const char* StopSignalName(int signal);

}  // namespace mainjob
