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
#include <string>

#include "platform/base/bitness.h"
#include "platform/machine/machine_root.h"
#include "platform/memory/freed_memory.h"
#include "client/scan_outcome.h"
#include "tools/button_app/button_app.h"
#include "tools/button_app/button_road_install.h"
#include "tools/main_job/interrupt_watch.h"

namespace {

// A batch stopped by a signal ends with the front end's code for it; so
// does one the machine could not give its shared objects.
constexpr int kExitInterrupted = mainjob::kExitInterrupted;
constexpr int kExitMachine = mainjob::kExitMachine;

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
  // A stop before the batch's watch begins is the watch's to answer.
  mainjob::InterruptWatch::HoldSignals();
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
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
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
      return 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "error: %s\n", e.what());
      return 1;
    }
    std::printf("the button road is installed in %s\n", platform::MachineRoot::current().directory().c_str());
    return 0;
  }
  // An option where the folder belongs would become a folder of that name.
  if (argc < 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
    if (argc >= 2) std::fprintf(stderr, "the output folder comes first, not '%s'\n", argv[1]);
    Usage(stderr, argv[0]);
    return 2;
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
      if (*end != '\0' || dpi < 50 || dpi > 600) {
        std::fprintf(stderr, "--dpi takes 50 to 600\n");
        return 2;
      }
      options.resolution = static_cast<std::int32_t>(dpi);
    } else if (arg == "--wait" && i + 1 < argc) {
      char* end = nullptr;
      presses = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || presses < 0 || presses > 100000) {
        std::fprintf(stderr, "--wait takes a number of presses, 0 for no end\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", arg.c_str());
      return 2;
    }
  }
  const auto print = [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  // SIGINT, SIGTERM, SIGHUP and SIGQUIT as the front end takes them: the
  // first feeds no further sheet and finishes the one picked, a second
  // stops at once. The watch ends before the line that says what was kept.
  int signal = 0;
  std::string line;
  int code = 0;
  {
    mainjob::InterruptWatch watch(
        std::chrono::seconds(5),
        "dune9x-button-app: interrupted, and the scanner did not stop in time; the page sides finished so far are "
        "kept in " + options.output_dir.string(),
        kExitInterrupted, {},
        "dune9x-button-app: stopping after this sheet (a sheet already picked is read and written whole; "
        "Ctrl-C again stops at once and loses it)",
        std::chrono::seconds(10), mainjob::InstallationRequest::kIgnored);
    options.finish = &watch.Finish();
    options.scanner_found = [&watch](std::string_view serial) { watch.FeedFrom(serial); };
    options.abort = &watch.Cancel().Flag();
    if (presses >= 0) {
      const std::string error = buttonapp::WaitForPresses(options, static_cast<int>(presses), print);
      if (!error.empty()) {
        line = "error: " + error;
        code = 1;
      }
    } else {
      const buttonapp::Run run = buttonapp::ScanBatch(options, print);
      if (!run.error.empty() && !(run.stopped && watch.Signal() != 0)) {
        line = "error: " + run.error;
        code = run.machine ? kExitMachine : 1;
      } else if (watch.Signal() != 0) {
        line = "dune9x-button-app: interrupted by " + std::string(mainjob::InterruptWatch::SignalName(watch.Signal())) +
               "; " + (run.error.empty() ? "" : run.error + "; ") + std::to_string(run.sides.size()) + " page side" +
               (run.sides.size() == 1 ? "" : "s") + " kept in " + options.output_dir.string();
      }
    }
    signal = watch.Signal();
  }
  if (signal != 0 && code == 0) {
    if (line.empty()) line = "dune9x-button-app: interrupted by " + std::string(mainjob::InterruptWatch::SignalName(signal));
    code = kExitInterrupted;
  }
  if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
  return code;
}
