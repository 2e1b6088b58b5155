// How a run's end is said: one case a row, the code from the table and the
// last line's cause first (where two meet, the one that ended the run), the
// sheets lost, then what was kept.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "client/exit_codes.h"
#include "client/run_ending.h"

namespace mainjob {
namespace {

TEST(RunEnding, EachEndingIsSaidWithItsCodeItsCauseFirstAndEverySheetLost) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  // The folder has to exist when the rows run, since the last row shows that a missing folder
  // changes the ending of the line. The count matches the sides set in `run`, so the two change
  // together.
  const std::string kept = "; 2 page sides kept in " + folder.string();
  struct Case {
    const char* name;
    RunEnding ending;
    int code;
    std::string line;
  };
  // Builds the ending that each row starts from. The code passed here is what the run ended with,
  // and `SayEnding` may answer with a different one.
  auto run = [&](int code, std::string reason) {
    RunEnding ending;
    ending.program = "prog";
    ending.code = code;
    ending.reason = std::move(reason);
    ending.sides = 2;
    ending.folder = folder;
    return ending;
  };
  // The ending is taken by value, so a row's changes stay in its own copy. `auto change` accepts a
  // different lambda type from each row.
  auto with = [](RunEnding ending, auto change) {
    change(ending);
    return ending;
  };
  // In three rows the code expected differs from the one given to `run`: an empty feeder after 2
  // sides becomes `kExitOk`, while a failure after two stops and a stuck scan both become
  // `kExitInterrupted`.
  const Case cases[] = {
      {"done", run(kExitOk, ""), kExitOk, "prog: 2 page sides in " + folder.string()},
      {"the feeder's end after pages", run(kExitEmptyFeeder, "the feeder is empty"), kExitOk,
       "prog: 2 page sides in " + folder.string()},
      {"jam", with(run(kExitJam, "paper jam"), [](RunEnding& e) { e.lost_pages = {2}; }), kExitJam,
       "prog: paper jam while page 2 was read: that sheet left the tray and is lost" + kept},
      {"a stop", with(run(kExitInterrupted, "cancelled"), [](RunEnding& e) { e.signal = SIGTERM; }),
       kExitInterrupted, "prog: interrupted by SIGTERM" + kept},
      {"two stops", with(run(kExitInterrupted, "cancelled"), [](RunEnding& e) {
         e.signal = SIGINT;
         e.again = true;
         e.lost_pages = {3};
       }),
       kExitInterrupted,
       "prog: interrupted by SIGINT; stopped at once while page 3 was read: that sheet left the tray and is lost" +
           kept},
      {"two stops, a failure of the cancel's own", with(run(kExitFailure, "the read failed"), [](RunEnding& e) {
         // With `again` set, the signal outranks the failure: "the read failed" appears nowhere in
         // the line.
         e.signal = SIGINT;
         e.again = true;
       }),
       kExitInterrupted, "prog: interrupted by SIGINT; stopped at once" + kept},
      {"a stop, then the HAL's end", with(run(kExitGone, "the HAL process ended"), [](RunEnding& e) {
         // A single stop does not outrank `kExitGone`: the reason stays first, and the signal
         // moves into brackets after the lost sheet.
         e.signal = SIGINT;
         e.lost_pages = {1};
       }),
       kExitGone,
       "prog: the HAL process ended while page 1 was read: that sheet left the tray and is lost (SIGINT had asked "
       "the scan to stop)" + kept},
      {"an installation", with(run(kExitInterrupted, "cancelled"), [](RunEnding& e) { e.installation = true; }),
       kExitInterrupted, "prog: stopped: an installation of the scanner's package asked the scan to finish" + kept},
      {"the lamp", with(run(kExitInterrupted, "cancelled"), [](RunEnding& e) {
         e.signal = SIGINT;
         e.lamp_warming = true;
         // With zero sides the line names no folder, although `run` has set one.
         e.sides = 0;
       }),
       kExitInterrupted,
       "prog: interrupted by SIGINT while the scanner's lamp warmed up: no sheet was fed; no page side kept"},
      {"a scan that did not stop", with(run(kExitOk, ""), [](RunEnding& e) {
         e.signal = SIGHUP;
         e.stuck = true;
         // Two pages test the plural wording, "pages 4 and 5 were read: those sheets".
         e.lost_pages = {4, 5};
       }),
       kExitInterrupted,
       "prog: interrupted by SIGHUP, and the scanner did not stop in time while pages 4 and 5 were read: those "
       "sheets left the tray and are lost" + kept},
      {"refused before a folder", with(run(kExitUsage, "--mode x: unknown"), [](RunEnding& e) { e.folder.clear(); }),
       kExitUsage, "prog: --mode x: unknown"},
      {"its folder gone", with(run(kExitFailure, "cannot write"), [](RunEnding& e) { e.folder = "/nonexistent/f"; }),
       kExitFailure, "prog: cannot write; 2 page sides written, but their folder /nonexistent/f is gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SaidEnding said = SayEnding(c.ending);
    EXPECT_EQ(said.code, c.code);
    EXPECT_EQ(said.line, c.line);
    // The code must also have an entry that `FindExitCode` can find, not just equal the row's
    // value.
    EXPECT_NE(FindExitCode(said.code), nullptr);
  }
}

}  // namespace
}  // namespace mainjob
