// A stop at moments spread from a job's start to the end of its first
// sheet's read, each placed by the scanner's own command trace (the job's
// first command, the window, the pick held off by the lamp, the pick, the
// n-th image read, the sheet's release): after each, every sheet that left
// the tray has all its sides written whole, and a stop the job took before
// the pick leaves the tray whole; and a stop asked while the scanner holds
// the command just before a sheet's pick feeds no sheet, and so does Ctrl-C
// with the scanner holding any step of the job before its first pick.
// Shared by every program that feeds paper.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "emulator/bridge/nvemu_control.h"
#include "emulator/install/bridge_install.h"
#include "emulator/probe/loaded_bridge.h"
#include "platform/machine/machine_root.h"
#include "tools/main_job/tests/dead_client_watch.h"
#include "tools/main_job/tests/front_end_process.h"

namespace mainjob::testing {

// The scanner's controls through a bridge kept loaded, with room for the
// whole command trace in a reply: a look at the trace takes milliseconds.
class ScannerControl {
 public:
  explicit ScannerControl(const platform::MachineRoot& root) : bridge_(emulator::install_bridge(root)) {}
  std::string operator()(const std::string& command) {
    auto control = reinterpret_cast<NvEmu_Control_t>(bridge_.symbol("NvEmu_Control"));
    EXPECT_NE(control, nullptr);
    if (control == nullptr) return {};
    std::vector<char> reply(1 << 20);
    EXPECT_TRUE(control(command.c_str(), reply.data(), reply.size())) << command << ": " << reply.data();
    return reply.data();
  }

 private:
  emulator::LoadedBridge bridge_;
};

// What the trace (cleared as the job starts) shows of the first sheet.
struct TraceView {
  bool any = false;           // a command of the job reached the scanner
  bool window = false;        // the scan's window is set
  std::size_t lamp_looks = 0;  // the lamp's state read (its warm-up is waited out so)
  bool picked = false;        // a SCAN picked a sheet
  std::size_t image_reads = 0;  // image reads since the pick
  bool released = false;        // the picked sheet was released

  static TraceView Of(const std::string& trace) {
    TraceView view;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("ms ") == std::string::npos) continue;
      // A resident HAL's button poll reads the buttons and looks for paper
      // between jobs: those are not the job's.
      const bool poll = line.find(" READ(10) type=0xA1") != std::string::npos ||
                        line.find(" MEDIA CHECK") != std::string::npos;
      if (!poll) view.any = true;
      if (line.find(" SET WINDOW") != std::string::npos) view.window = true;
      if (line.find(" READ(10) type=0xA0") != std::string::npos) ++view.lamp_looks;
      if (line.find(" SCAN ") != std::string::npos && line.find(" good") != std::string::npos) view.picked = true;
      if (!view.picked) continue;
      if (line.find(" READ(10) type=0x00") != std::string::npos) ++view.image_reads;
      if (line.find(" RELEASE UNIT") != std::string::npos) view.released = true;
    }
    return view;
  }
};

struct StopMoment {
  const char* name;
  int signal;
  std::function<bool(const TraceView&)> come;
  // The lamp holds the pick off until the job said it stops: the stop comes
  // before the pick, whatever the job's pace.
  bool lamp = false;
};

inline std::vector<StopMoment> StopMoments() {
  return {
      {"as the job starts", SIGINT, [](const TraceView&) { return true; }},
      {"at the job's first command to the scanner", SIGTERM, [](const TraceView& t) { return t.any; }},
      // A resident HAL whose scanner has the window already sends none.
      {"once the scan's window is set", SIGHUP, [](const TraceView& t) { return t.window || t.picked; }},
      {"while the lamp holds the pick off", SIGINT, [](const TraceView& t) { return t.lamp_looks >= 6; }, true},
      {"at the pick", SIGINT, [](const TraceView& t) { return t.picked; }},
      {"at the first sheet's first image read", SIGHUP, [](const TraceView& t) { return t.image_reads >= 1; }},
      {"at its fifth image read", SIGTERM, [](const TraceView& t) { return t.image_reads >= 5; }},
      {"at its twelfth image read", SIGINT, [](const TraceView& t) { return t.image_reads >= 12; }},
      {"as it is released", SIGINT, [](const TraceView& t) { return t.released; }},
  };
}

// The job of one moment: started by `start` (with its output folder), the
// sheets in the tray before it by `sheets`, and once it ended, the check of
// the sheets it fed: `expect_fed(folder, sheets)` gives how many left the tray.
struct StopRoad {
  std::function<std::unique_ptr<FrontEnd>(const std::filesystem::path& folder)> start;
  std::function<std::filesystem::path(std::size_t moment)> folder;
  std::function<std::vector<std::uint32_t>()> sheets;
  std::function<std::size_t(const std::filesystem::path&, const std::vector<std::uint32_t>&)> expect_fed;
  // The program may end by the first moment's signal itself, before it
  // watches for it (nothing is fed then).
  bool may_die_at_start = false;
  // The program waits for a warming lamp (the button application's batch
  // ends on it instead, and has no such moment).
  bool waits_for_lamp = true;
  // Waits for a job that was not stopped to end as a batch that scanned every
  // sheet does: its exit code (the button application, which waits for the
  // next press, says so on a line).
  std::function<std::optional<std::uint32_t>(FrontEnd&)> scanned_all = [](FrontEnd& job) {
    return job.WaitForExit(std::chrono::seconds(120));
  };
  // Steps of the job before its pick that no command of the scanner marks
  // (the HAL's process appearing): each is a moment of a stop too.
  std::vector<std::pair<std::string, std::function<bool()>>> events;
};

// The sheets of `sheets` that left the tray (`left` is the rest, in order),
// each with both sides written in `folder` (the batch's default names): how
// many. For a road whose pages are not compared with their sheets.
inline std::size_t FedSheetsWithBothSides(const std::vector<std::uint32_t>& left,
                                          const std::vector<std::uint32_t>& sheets,
                                          const std::filesystem::path& folder) {
  const std::size_t fed = sheets.size() - std::min(left.size(), sheets.size());
  EXPECT_EQ(left, std::vector<std::uint32_t>(sheets.begin() + static_cast<std::ptrdiff_t>(fed), sheets.end()));
  for (std::size_t page = 1; page <= fed; ++page) {
    for (const char* side : {"front", "back"}) {
      char name[48];
      std::snprintf(name, sizeof name, "page-%03zu-%s.png", page, side);
      std::error_code error;
      EXPECT_GT(std::filesystem::file_size(folder / name, error), 0u) << folder / name << ": " << error.message();
    }
  }
  return fed;
}

// How many sheets the scanner picked (each SCAN it took) in `trace`.
inline std::size_t Picks(const std::string& trace) {
  std::size_t picks = 0;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("ms ") != std::string::npos && line.find(" SCAN ") != std::string::npos) ++picks;
  }
  return picks;
}

// The next job on `road`, into `folder`, ends as a batch that scanned every
// sheet: `left`, each whole.
inline void ExpectTheNextJobScansEverySheet(const StopRoad& road, const std::filesystem::path& folder,
                                            const std::vector<std::uint32_t>& left) {
  std::unique_ptr<FrontEnd> next = road.start(folder);
  ASSERT_TRUE(next);
  const std::optional<std::uint32_t> code = road.scanned_all(*next);
  ASSERT_TRUE(code) << next->Text();
  EXPECT_EQ(*code, 0u) << next->Text();
  EXPECT_EQ(road.expect_fed(folder, left), left.size()) << next->Text();
}

// The scanner's controls: a command and its reply.
using DeviceControl = std::function<std::string(const std::string&)>;

// Three sheets in the tray, the lamp warm and the trace empty: the tray's
// sheets.
inline std::vector<std::uint32_t> ThreeSheets(const DeviceControl& device, const StopRoad& road) {
  device("tray 1 clear");
  device("paper 1 3");
  device("lamp 1 on 0");
  std::vector<std::uint32_t> sheets = road.sheets();
  device("trace 1 clear");
  return sheets;
}
// The same, with the scanner set to hold the next job's first RESERVE UNIT.
inline std::vector<std::uint32_t> ThreeSheetsWithTheFirstReserveHeld(ScannerControl& device, const StopRoad& road) {
  std::vector<std::uint32_t> sheets = ThreeSheets([&device](const std::string& command) { return device(command); }, road);
  device("hold 1 0x16");
  return sheets;
}

// One command a job sends the scanner before its first pick.
struct CommandBeforeThePick {
  std::uint8_t opcode = 0;
  std::optional<std::uint8_t> type;  // of a READ(10) or SEND(10)
  std::string name;                  // as the trace says it
  std::size_t earlier = 0;           // commands of its kind the job sent before it
  bool SameKind(const CommandBeforeThePick& other) const { return opcode == other.opcode && type == other.type; }
  // Holds the next command of its kind: a READ(10) of another type (a HAL's
  // button poll) goes by.
  std::string Hold() const { return "hold 1 " + std::to_string(opcode) + (type ? " " + std::to_string(*type) : ""); }
};

// The commands in `trace` before its first SCAN, the HAL's button polls left
// out: they come whenever no job holds the scanner, not as the job's steps.
inline std::vector<CommandBeforeThePick> CommandsBeforeThePick(const std::string& trace) {
  std::vector<CommandBeforeThePick> commands;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("ms 0x");
    if (at == std::string::npos || line.find(" READ(10) type=0xA1") != std::string::npos) continue;
    if (line.find(" SCAN ") != std::string::npos) break;
    CommandBeforeThePick command;
    command.opcode = static_cast<std::uint8_t>(std::stoul(line.substr(at + 3, 4), nullptr, 16));
    command.name = line.substr(at + 3, line.find(" len=") - (at + 3));
    if (const std::size_t type = line.find(" type=0x"); type != std::string::npos) {
      command.type = static_cast<std::uint8_t>(std::stoul(line.substr(type + 8, 2), nullptr, 16));
    }
    for (const CommandBeforeThePick& before : commands) command.earlier += before.SameKind(command);
    commands.push_back(command);
  }
  return commands;
}

// With the scanner set to hold the first command of `at`'s kind, lets the
// job's commands of that kind before `at` run, each held and let go in
// turn, until `at` is held (or, with `come`, until `come` holds: `at`, held
// or yet to come, keeps the job from going on past it). False past the
// bound or once a sheet was picked.
inline bool StepTheJobTo(const DeviceControl& device, const CommandBeforeThePick& at, FrontEnd& job,
                         const std::function<bool()>& come = {}) {
  for (const auto begun = FrontEnd::Clock::now(); FrontEnd::Clock::now() - begun < std::chrono::seconds(120);) {
    if (come && come()) return true;
    if (device("state 1").find("\nheld=1") == std::string::npos) {
      if (job.WaitForExit(std::chrono::seconds(0))) return false;
      continue;
    }
    const std::string trace = device("trace 1");
    if (Picks(trace) != 0) return false;
    std::size_t sent = 0;
    for (const CommandBeforeThePick& command : CommandsBeforeThePick(trace)) sent += command.SameKind(at);
    if (sent >= at.earlier) return !come || come();
    device(at.Hold());
    device("let-go 1");
  }
  return false;
}

// Ctrl-C to `job` while the scanner holds it back before its first pick:
// once the job took the signal (it says it stops after the sheet) the
// scanner goes on, and the job ends as stopped with no sheet picked. A job
// that `may_die` as it starts ends by the signal itself before it watches
// for it, feeding none either.
inline void ExpectCtrlCWhileHeldFeedsNone(const DeviceControl& device, const StopRoad& road, FrontEnd& job,
                                          const std::vector<std::uint32_t>& sheets, bool may_die = false) {
  ASSERT_EQ(::kill(job.pid(), SIGINT), 0);
  const bool taken = job.WaitForLine("stopping after this sheet", std::chrono::seconds(60));
  device("let-go 1");
  const std::optional<std::uint32_t> code = job.WaitForExit(std::chrono::seconds(120));
  ASSERT_TRUE(code) << "still running after the signal: " << job.Text();
  if (taken || !may_die) {
    EXPECT_TRUE(taken) << job.Text();
    EXPECT_EQ(*code, 6u) << job.Text();
    EXPECT_NE(job.Text().find("interrupted by SIGINT"), std::string::npos) << job.Text();
  } else {
    EXPECT_NE(*code, 0u) << job.Text();
  }
  EXPECT_EQ(Picks(device("trace 1")), 0u) << "a SCAN after Ctrl-C: " << device("trace 1");
  EXPECT_EQ(road.sheets(), sheets) << "a sheet left the tray after Ctrl-C: " << job.Text();
}

// Ctrl-C at each step of a job from its start to just before its first pick,
// each placed by the scanner's holding the job's command there (every
// command a whole job sends before its SCAN, in turn), and at each of the
// road's events (placed in the same way behind the first command the job
// sends once it came): the job ends as stopped, feeds no sheet, and the
// next job scans every sheet.
inline void ExpectCtrlCAtEachStepBeforeThePickFeedsNone(const DeviceControl& device, const StopRoad& road,
                                                        std::size_t first_folder) {
  std::size_t folder_index = first_folder;
  // The commands of a whole job after another, as each moment's job comes
  // after one: a resident HAL sends the window only when it changes.
  for (int job = 0; job < 2; ++job) {
    ExpectTheNextJobScansEverySheet(road, road.folder(folder_index++), ThreeSheets(device, road));
  }
  const std::vector<CommandBeforeThePick> commands = CommandsBeforeThePick(device("trace 1"));
  ASSERT_FALSE(commands.empty()) << device("trace 1");
  // The first command held once each event came.
  std::vector<std::optional<std::size_t>> behind(road.events.size());
  // One moment: `at` held, or with `come`, once that holds (`at` still to
  // come); without either, as the job starts.
  const auto stop = [&](const CommandBeforeThePick* at, const std::function<bool()>& come) {
    const std::vector<std::uint32_t> sheets = ThreeSheets(device, road);
    device((at ? *at : commands[0]).Hold());
    std::unique_ptr<FrontEnd> job = road.start(road.folder(folder_index++));
    ASSERT_TRUE(job);
    if (at != nullptr) {
      ASSERT_TRUE(StepTheJobTo(device, *at, *job, come)) << job->Text() << device("trace 1");
      for (std::size_t event = 0; event < road.events.size(); ++event) {
        if (!come && !behind[event] && road.events[event].second()) behind[event] = static_cast<std::size_t>(at - commands.data());
      }
    }
    ExpectCtrlCWhileHeldFeedsNone(device, road, *job, sheets, at == nullptr && road.may_die_at_start);
    job.reset();
    ExpectTheNextJobScansEverySheet(road, road.folder(folder_index++), sheets);
  };
  {
    SCOPED_TRACE("Ctrl-C as the job starts");
    stop(nullptr, {});
  }
  for (const CommandBeforeThePick& command : commands) {
    SCOPED_TRACE("Ctrl-C with command " + std::to_string(&command - commands.data() + 1) + " of " +
                 std::to_string(commands.size()) + " before the pick held: " + command.name);
    stop(&command, {});
  }
  for (std::size_t event = 0; event < road.events.size(); ++event) {
    const auto& [name, come] = road.events[event];
    SCOPED_TRACE("Ctrl-C " + name);
    ASSERT_TRUE(behind[event]) << "it never came before the pick";
    stop(&commands[*behind[event]], come);
  }
}

// A stop asked while the scanner holds the RESERVE UNIT that comes last
// before a sheet's SCAN (the first sheet's, or the second's once the first
// is picked): once let go no SCAN follows, the tray keeps every sheet not
// picked before, the job ends as stopped (and not as a scanner that did not
// stop), and the next job on the scanner scans every sheet left.
inline void ExpectAStopJustBeforeAPickFeedsNoSheet(ScannerControl& device, const StopRoad& road,
                                                   std::size_t first_folder) {
  struct HeldPick {
    std::size_t sheet;  // the sheet whose pick is held
    int signal;
  };
  const HeldPick cases[] = {{1, SIGINT}, {1, SIGTERM}, {2, SIGINT}, {2, SIGHUP}};
  std::size_t folder_index = first_folder;
  for (const HeldPick& held : cases) {
    SCOPED_TRACE("held before the pick of sheet " + std::to_string(held.sheet) + ", " + strsignal(held.signal));
    const std::vector<std::uint32_t> sheets = ThreeSheetsWithTheFirstReserveHeld(device, road);
    const std::filesystem::path folder = road.folder(folder_index++);
    std::unique_ptr<FrontEnd> job = road.start(folder);
    ASSERT_TRUE(job);
    for (std::size_t sheet = 1;; ++sheet) {
      device("wait-held 1 120000");
      ASSERT_EQ(Picks(device("trace 1")), sheet - 1) << "a RESERVE UNIT that is no sheet's: " << device("trace 1");
      if (sheet == held.sheet) break;
      // The next one is held before this one goes on.
      device("hold 1 0x16");
      device("let-go 1");
    }
    ASSERT_EQ(::kill(job->pid(), held.signal), 0);
    // Said once the stop is asked of the scanner's feed.
    ASSERT_TRUE(job->WaitForLine("stopping after this sheet", std::chrono::seconds(60))) << job->Text();
    device("let-go 1");
    const std::optional<std::uint32_t> code = job->WaitForExit(std::chrono::seconds(120));
    ASSERT_TRUE(code) << "still running after the signal: " << job->Text();
    EXPECT_EQ(*code, 6u) << job->Text();
    EXPECT_NE(job->Text().find(std::string("interrupted by SIG") + sigabbrev_np(held.signal)), std::string::npos)
        << job->Text();
    EXPECT_EQ(job->Text().find("did not stop"), std::string::npos) << job->Text();
    EXPECT_EQ(Picks(device("trace 1")), held.sheet - 1) << "a SCAN after the stop: " << device("trace 1");
    const std::vector<std::uint32_t> left(sheets.begin() + static_cast<std::ptrdiff_t>(held.sheet - 1), sheets.end());
    EXPECT_EQ(road.sheets(), left) << job->Text();
    if (held.sheet > 1) {
      EXPECT_EQ(road.expect_fed(folder, sheets), held.sheet - 1) << job->Text();
    }
    job.reset();

    // The scanner was given back at once: the next job scans every sheet.
    ExpectTheNextJobScansEverySheet(road, road.folder(folder_index++), left);
  }
}

// A client of the HAL killed while the scanner holds the RESERVE UNIT before
// sheet 2's SCAN: once the HAL noticed (its record of the job says so) and
// the scanner is let go, no SCAN follows; the HAL ends the dead job, gives
// the scanner back, and the next job scans the sheets left.
inline void ExpectAKilledClientsJobPicksNoFurtherSheet(ScannerControl& device, const StopRoad& road,
                                                       std::size_t first_folder) {
  using namespace std::chrono_literals;
  const std::vector<std::uint32_t> sheets = ThreeSheetsWithTheFirstReserveHeld(device, road);
  std::unique_ptr<FrontEnd> job = road.start(road.folder(first_folder));
  ASSERT_TRUE(job);
  device("wait-held 1 120000");
  ASSERT_EQ(Picks(device("trace 1")), 0u) << device("trace 1");
  device("hold 1 0x16");
  device("let-go 1");
  device("wait-held 1 120000");
  ASSERT_EQ(Picks(device("trace 1")), 1u) << "a RESERVE UNIT that is no sheet's: " << device("trace 1");
  const pid_t hal = HalServiceProcess();
  ASSERT_GT(hal, 0);
  ASSERT_EQ(DeadClientStop(hal), std::optional<bool>(false)) << "the job holds the scanner through its HAL";
  ASSERT_EQ(::kill(job->pid(), SIGKILL), 0);
  ASSERT_TRUE(job->WaitForExit(60s));
  ASSERT_TRUE(WaitFor([hal] { return DeadClientStop(hal) == std::optional<bool>(true); }, 60s))
      << "the HAL never noticed its client went";
  device("let-go 1");
  ASSERT_TRUE(WaitUntilTheDeadJobEnded(hal, 60s)) << "the HAL still holds the dead client's scanner";
  EXPECT_EQ(Picks(device("trace 1")), 1u) << "a SCAN after the HAL saw its client go: " << device("trace 1");
  const std::vector<std::uint32_t> left(sheets.begin() + 1, sheets.end());
  EXPECT_EQ(road.sheets(), left);
  job.reset();

  ExpectTheNextJobScansEverySheet(road, road.folder(first_folder + 1), left);
}

inline void ExpectEveryStopKeepsEveryFedSheet(ScannerControl& device, const StopRoad& road) {
  const std::vector<StopMoment> moments = StopMoments();
  for (std::size_t index = 0; index < moments.size(); ++index) {
    const StopMoment& moment = moments[index];
    if (moment.lamp && !road.waits_for_lamp) continue;
    SCOPED_TRACE(std::string(moment.name) + ", " + strsignal(moment.signal));
    device("tray 1 clear");
    device("paper 1 3");
    const std::vector<std::uint32_t> sheets = road.sheets();
    device(moment.lamp ? "lamp 1 on 600000" : "lamp 1 on 0");
    device("trace 1 clear");
    const std::filesystem::path folder = road.folder(index);
    std::unique_ptr<FrontEnd> job = road.start(folder);
    ASSERT_TRUE(job);
    for (const auto begun = FrontEnd::Clock::now(); !moment.come(TraceView::Of(device("trace 1")));) {
      ASSERT_LT(FrontEnd::Clock::now() - begun, std::chrono::seconds(120)) << "the moment never came: " << job->Text();
      // A job that ended before the moment has none.
      ASSERT_FALSE(job->WaitForExit(std::chrono::seconds(0))) << "the job ended before the moment: " << job->Text();
    }
    ASSERT_EQ(::kill(job->pid(), moment.signal), 0);
    if (moment.lamp) {
      ASSERT_TRUE(job->WaitForLine("stopping after this sheet", std::chrono::seconds(60))) << job->Text();
      device("lamp 1 on 0");
    }
    const std::optional<std::uint32_t> code = job->WaitForExit(std::chrono::seconds(120));
    ASSERT_TRUE(code) << "still running after the signal: " << job->Text();
    if (!(index == 0 && road.may_die_at_start && *code != 6)) {
      EXPECT_EQ(*code, 6u) << job->Text();
      EXPECT_NE(job->Text().find(std::string("interrupted by SIG") + sigabbrev_np(moment.signal)), std::string::npos)
          << job->Text();
    }
    const std::size_t fed = std::filesystem::exists(folder) ? road.expect_fed(folder, sheets) : 0;
    if (!std::filesystem::exists(folder)) {
      EXPECT_EQ(road.sheets(), sheets) << "sheets fed, no folder: " << job->Text();
    }
    if (moment.lamp) {
      EXPECT_EQ(fed, 0u) << "a sheet left the tray after the stop: " << job->Text();
    }
    // A stop after the first sheet was picked feeds no more than that sheet
    // and one the library had picked ahead of it.
    EXPECT_LE(fed, 2u) << job->Text();
  }
  device("lamp 1 on 0");
}

}  // namespace mainjob::testing
