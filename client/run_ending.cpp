// The one way a run's end is said.
#include "client/run_ending.h"

#include <csignal>
#include <cstdio>
#include <system_error>
#include <utility>

#include "client/exit_codes.h"

namespace mainjob {

namespace {

// What the run kept, for its last line: never a folder that is not there
// (one made for the run and removed again unused, one removed meanwhile).
std::string Kept(const RunEnding& ending) {
  if (ending.sides == 0) return "no page side kept";
  const std::string sides = std::to_string(ending.sides) + " page side" + (ending.sides == 1 ? "" : "s");
  bool elsewhere = false;
  if (ending.opened) return sides + WhereWritten(*ending.opened, "kept in", &elsewhere);
  std::error_code error;
  if (!std::filesystem::is_directory(ending.folder, error)) {
    return sides + " written, but their folder " + ending.folder.string() + " is gone";
  }
  return sides + " kept in " + ending.folder.string();
}

// The stop as it was asked: "interrupted by SIGINT", or the installation's.
std::string Stop(const RunEnding& ending) {
  if (ending.signal != 0) return std::string("interrupted by ") + StopSignalName(ending.signal);
  return "stopped: an installation of the scanner's package asked the " + ending.what + " to finish";
}

// The same, said after a cause that ended the run first.
std::string StopBefore(const RunEnding& ending) {
  if (ending.signal != 0) {
    return std::string(StopSignalName(ending.signal)) + (ending.again ? " twice" : "") + " had asked the " +
           ending.what + " to stop";
  }
  return "an installation of the scanner's package had asked the " + ending.what + " to finish";
}

// A cause the scanner or the machine gave, which ends a run whatever stop
// came before it: the stop asked only that the sheet in hand be finished.
bool EndsWhateverTheStop(const RunEnding& ending) {
  if (ending.code == kExitOk || ending.code == kExitInterrupted || ending.code == kExitEmptyFeeder) return false;
  // Once stopped at once, a failure of the scan is the stop's own doing,
  // unless the scanner or its HAL went, or the paper jammed.
  if (ending.again) return ending.code == kExitGone || ending.code == kExitJam || ending.code == kExitMachine;
  return true;
}

}  // namespace

const char* StopSignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "a signal";
  }
}

std::string LostSheet(const RunEnding& ending) {
  const std::vector<std::uint32_t>& pages = ending.lost_pages;
  if (pages.size() == 1) {
    return " while page " + std::to_string(pages[0]) + " was read: that sheet left the tray and is lost";
  }
  if (!pages.empty()) {
    std::string list;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      if (i > 0) list += i + 1 == pages.size() ? " and " : ", ";
      list += std::to_string(pages[i]);
    }
    return " while pages " + list + " were read: those sheets left the tray and are lost";
  }
  if (ending.lost_unknown) return "; a sheet in the scanner's path then is lost";
  return {};
}

SaidEnding SayCause(const RunEnding& ending) {
  const bool stopped = ending.signal != 0 || ending.installation;
  const std::string lost = LostSheet(ending);
  SaidEnding said;
  if (EndsWhateverTheStop(ending)) {
    said.code = ending.code;
    said.line = ending.reason + lost;
    // The stop came first, and is said after the cause that ended the run.
    if (stopped) said.line += " (" + StopBefore(ending) + ")";
  } else if (stopped || ending.stuck) {
    said.code = kExitInterrupted;
    said.line = Stop(ending);
    if (ending.stuck) {
      said.line += ", and the scanner did not stop in time";
    } else if (ending.again) {
      said.line += "; stopped at once";
    }
    if (!lost.empty()) {
      said.line += lost;
    } else if (ending.lamp_warming) {
      said.line += " while the scanner's lamp warmed up: no sheet was fed";
    } else if (!ending.doing.empty()) {
      said.line += " " + ending.doing;
    }
  } else if (ending.code == kExitOk || (ending.code == kExitEmptyFeeder && ending.sides > 0)) {
    said.code = kExitOk;
  } else {
    said.code = ending.code;
    said.line = ending.reason + lost;
  }
  return said;
}

int EndRun(const RunEnding& ending) {
  const SaidEnding said = SayEnding(ending);
  std::fprintf(stderr, "%s\n", said.line.c_str());
  return said.code;
}

RunEnding RunRefused(std::string program, std::string what, int code, std::string reason) {
  RunEnding ending;
  ending.program = std::move(program);
  ending.what = std::move(what);
  ending.code = code;
  ending.reason = std::move(reason);
  return ending;
}

SaidEnding SayEnding(const RunEnding& ending) {
  SaidEnding said = SayCause(ending);
  if (said.code == kExitOk && said.line.empty()) {
    const std::string sides = std::to_string(ending.sides) + " page side" + (ending.sides == 1 ? "" : "s");
    bool elsewhere = false;
    const std::string place =
        ending.opened ? WhereWritten(*ending.opened, "in", &elsewhere) : " in " + ending.folder.string();
    said.line = ending.program + ": " + sides + place;
    // Pages (or times) the user's path no longer leads to are a failure.
    if (elsewhere || ending.misplaced) said.code = kExitFailure;
    return said;
  }
  said.line = ending.program + ": " + said.line;
  // A run refused before it had an output folder kept nothing anywhere.
  if (!ending.folder.empty()) said.line += "; " + Kept(ending);
  return said;
}

}  // namespace mainjob
