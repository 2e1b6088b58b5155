// dune9x-button-app: scans a batch through the button application's
// hardware interface, as the button application would, into PNG files; with
// --wait, waits for the button of every installed scanner as the
// application does and scans a batch a press (into OUTPUT_DIR/press-NNN, a
// further unit "#K" into OUTPUT_DIR/scanner-K/press-NNN), ending after N
// presses (0: never). --install puts the button road's pieces into the machine root
// (after the main job installed the HAL road), for the road without the
// package.
//
//   dune9x-button-app OUTPUT_DIR [--bw|--grey|--colour] [--simplex] [--dpi N] [--wait N]
//   dune9x-button-app --install [--paper-in]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "platform/base/bitness.h"
#include "platform/machine/machine_root.h"
#include "platform/memory/freed_memory.h"
#include "client/run_ending.h"
#include "client/run_progress.h"
#include "client/scan_options.h"
#include "client/scan_outcome.h"
#include "tools/button_app/button_app.h"
#include "tools/button_app/button_road_install.h"
#include "tools/main_job/interrupt_watch.h"
#include "tools/main_job/output_folder.h"

namespace {

constexpr const char* kProgram = "dune9x-button-app";
// After a second stop signal, how long the batch may take to stop before the
// program ends itself; how long the sides handed to the encoders then may
// take to be written (they are pages, whole).
constexpr std::chrono::milliseconds kStopGrace{250};
constexpr std::chrono::seconds kSidesSettle{2};

// The stop signals are held from the program's first instruction on, before
// any library's initialisers: a stop that early waits for the watch instead
// of killing the program by the signal.
[[gnu::used, gnu::section(".preinit_array")]] void (*const kStopSignalsHeldFirst)(int, char**, char**) =
    mainjob::HoldStopSignalsAtStart;

// A run that ends before a batch: its code, its cause said.
int Refuse(int code, std::string reason) {
  return mainjob::EndRun(mainjob::RunRefused(kProgram, "batch", code, std::move(reason)));
}

void Usage(std::FILE* to, const char* program) {
  std::fprintf(to,
               "usage: %s OUTPUT_DIR [--bw|--grey|--colour] [--simplex] [--dpi N] [--wait N]\n"
               "       %s --install [--paper-in]\n"
               "Scans the feeder through the button application's hardware module into\n"
               "OUTPUT_DIR (made if need be), a PNG file per page side; with --wait N\n"
               "waits for the button of every installed scanner and scans a batch a\n"
               "press into OUTPUT_DIR/press-NNN (a further unit #K into\n"
               "OUTPUT_DIR/scanner-K/press-NNN), ending after N presses (0: never).\n\n",
               program, program);
  std::fputs(mainjob::ExitCodeHelp().c_str(), to);
}

}  // namespace

int main(int argc, char** argv) {
  // The button application is a 32-bit program: it finds 32-bit modules.
  platform::set_process_bitness(platform::Bitness::X86);
  // Sides are tens of megabytes, taken and freed side after side.
  platform::KeepFreedMemoryForReuse();
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      Usage(stdout, argv[0]);
      return 0;
    }
  }
  try {
    // A machine that is not there (never set up, or removed) is said, not used.
    platform::MachineRoot::current().prepare();
  } catch (const std::exception& e) {
    return Refuse(mainjob::kExitFailure, e.what());
  }
  if (argc >= 2 && std::string(argv[1]) == "--install") {
    try {
      const platform::MachineRoot root = platform::MachineRoot::current();
      buttonapp::InstallButtonRoad(root,
                                   {DUNE9X_HARDWARE_MODULE_BUILD_PATH, DUNE9X_DATA_SOURCE_BUILD_PATH,
                                    DUNE9X_INPROC_BUILD_PATH, DUNE9X_MEMMGR_BUILD_PATH},
                                   "0000", argc > 2 && std::string(argv[2]) == "--paper-in");
    } catch (const buttonapp::RoadRefused& e) {
      std::fputs(e.what(), stderr);
      return mainjob::kExitFailure;
    } catch (const std::exception& e) {
      return Refuse(mainjob::kExitFailure, e.what());
    }
    std::printf("the button road is installed in %s\n", platform::MachineRoot::current().directory().c_str());
    return 0;
  }
  // An option where the folder belongs would become a folder of that name.
  if (argc < 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
    Usage(stderr, argv[0]);
    if (argc >= 2) {
      return Refuse(mainjob::kExitUsage, std::string("the output folder comes first, not '") + argv[1] + "'");
    }
    return Refuse(mainjob::kExitUsage, "no output folder (see --help)");
  }
  buttonapp::Options options;
  options.output_dir = argv[1];
  long presses = -1;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--bw") {
      options.data_type = JLSCANMODE_BITONAL;
    } else if (arg == "--grey") {
      options.data_type = JLSCANMODE_GREY;
    } else if (arg == "--colour") {
      options.data_type = JLSCANMODE_COLOR;
    } else if (arg == "--simplex") {
      options.duplex = false;
    } else if (arg == "--dpi" && i + 1 < argc) {
      char* end = nullptr;
      const long dpi = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || dpi < 50 || dpi > 600) return Refuse(mainjob::kExitUsage, "--dpi takes 50 to 600");
      options.resolution = static_cast<std::int32_t>(dpi);
    } else if (arg == "--wait" && i + 1 < argc) {
      char* end = nullptr;
      presses = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || presses < 0 || presses > 100000) {
        return Refuse(mainjob::kExitUsage, "--wait takes a number of presses, 0 for no end");
      }
    } else {
      return Refuse(mainjob::kExitUsage, "unknown argument: " + arg + " (see --help)");
    }
  }
  const auto print = [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  // What the batch in hand does: the sheets in its path and the sides it
  // wrote, for the last line of a program the watch ends itself.
  options.run = std::make_shared<mainjob::RunProgress>();
  // A single batch numbers its pages on after those in its folder, as the
  // front end does; the folder is made (or refused) before a sheet is fed.
  mainjob::OutputPlan plan;
  if (presses < 0) {
    mainjob::ScanOptions folder;
    folder.output = options.output_dir;
    plan = mainjob::PrepareOutput(folder);
    if (plan.refused) return Refuse(plan.refused->exit_code, plan.refused->reason);
    for (const std::string& note : {plan.removed, plan.note}) {
      if (!note.empty()) std::fprintf(stderr, "%s: %s\n", kProgram, note.c_str());
    }
    options.folder = plan.folder;
    options.first_page = plan.first_number;
    options.run->Begin(options.output_dir);
  }
  // SIGINT, SIGTERM, SIGHUP and SIGQUIT as the front end takes them: the
  // first feeds no further sheet and finishes the one picked, a second
  // stops at once. The watch ends before the line that says what was kept.
  mainjob::RunEnding ending;
  {
    mainjob::InterruptWatch watch(
        kStopGrace,
        [run = options.run, opened = options.folder](mainjob::RunEnding stop) {
          run->WaitForQueuedSides(kSidesSettle);
          stop.program = kProgram;
          stop.what = "batch";
          stop.lamp_warming = run->LampWarming();
          stop.lost_pages = run->LostPages();
          stop.sides = run->SidesWritten();
          stop.folder = run->Folder();
          stop.opened = opened;
          return mainjob::SayEnding(stop);
        },
        {},
        "dune9x-button-app: stopping after this sheet (a sheet already picked is read and written whole; "
        "Ctrl-C again stops at once and loses it)",
        std::chrono::seconds(10), mainjob::InstallationRequest::kIgnored);
    options.finish = &watch.Finish();
    options.scanner_found = [&watch](std::string_view serial) { watch.FeedFrom(serial); };
    options.abort = &watch.Cancel().Flag();
    options.stop_state = [&watch](mainjob::RunEnding& stopped) {
      stopped.signal = watch.Signal();
      stopped.again = watch.Again();
    };
    if (presses >= 0) {
      const std::string error = buttonapp::WaitForPresses(options, static_cast<int>(presses), print, &ending);
      if (!error.empty()) {
        ending = {};
        ending.code = mainjob::kExitFailure;
        ending.reason = error;
      }
      // Stopped while it waited for a press: no batch ran then.
      if (ending.code == 0 && watch.Signal() != 0) {
        ending = {};
        ending.doing = "while it waited for a press";
      }
      options.stop_state(ending);
    } else {
      ending = buttonapp::EndingOf(options, buttonapp::ScanBatch(options, print));
    }
  }
  if (presses < 0 && ending.sides == 0) mainjob::RemoveUnusedOutput(plan);
  ending.program = kProgram;
  ending.what = "batch";
  return mainjob::EndRun(ending);
}
