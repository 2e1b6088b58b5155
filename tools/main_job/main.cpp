// The main job: prepares the simulated machine, installs the emulated USB
// bridge, the OEM library and the scanner's LLD adapter, and scans the
// emulated feeder through the adapter's Control and Read, or along the whole
// road (the HAL as the scanner's service, the in-process module, the
// progress view), into PNG files (--help lists the options). With --pages
// DIR it first loads the feeder from a folder of page images (PNG, PNM;
// "<stem>-back" is a rear); --list lists the scanners the bridge reports and
// those the library finds instead of scanning.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <exception>
#include <functional>
#include <memory>
#include <filesystem>
#include <string>

#include "emulator/bridge/nvemu_control.h"
#include "emulator/install/bridge_install.h"
#include "emulator/probe/device_probe.h"
#include "emulator/probe/loaded_bridge.h"
#include "platform/installer/interrupted_installation.h"
#include "platform/machine/machine_db.h"
#include "platform/machine/machine_root.h"
#include "platform/memory/freed_memory.h"
#include "platform/modules/module_loader.h"
#include "platform/service/service_control.h"
#include "platform/text/case_fold.h"
#include "oemdriver/exports/oem_binding.h"
#include "client/adapter_scan.h"
#include "tools/main_job/hal_road_install.h"
#include "tools/main_job/hal_road_scan.h"
#include "tools/main_job/hal_service_run.h"
#include "tools/main_job/installed_scanner.h"
#include "tools/main_job/module_preload.h"
#include "tools/main_job/interrupt_watch.h"
#include "client/layer_times.h"
#include "client/object_trouble.h"
#include "client/page_folder.h"
#include "tools/main_job/installed_package.h"
#include "tools/main_job/output_folder.h"
#include "tools/main_job/placed_copy.h"
#include "tools/main_job/scanner_abilities.h"
#include "client/scan_options.h"
#include "client/run_ending.h"
#include "client/run_progress.h"
#include "client/scan_outcome.h"
#include "client/timings_folder.h"
#include "tools/main_job/scanner_device.h"

namespace {

constexpr const char* kProgram = "dune9x-scan";

// A run that ends before it has an output folder: its code, its cause said.
int refuse(int code, std::string reason) {
  return mainjob::EndRun(mainjob::RunRefused(kProgram, "scan", code, std::move(reason)));
}

// Lists the attached devices as the bridge entry points report them.
bool list_devices(const std::filesystem::path& bridge_library, const platform::MachineRoot& root) {
  emulator::LoadedBridge bridge(bridge_library);
  if (!bridge.complete()) {
    std::fprintf(stderr, "dune9x-scan: cannot use %s: %s\n", bridge_library.c_str(),
                 bridge.loaded() ? "entry points missing" : bridge.error().c_str());
    return false;
  }
  const auto devices = emulator::probe_devices(bridge.api());
  std::printf("USB devices: %zu\n", devices.size());
  for (const auto& device : devices) {
    std::printf("  handle %d: vendor 0x%04X product 0x%04X", device.handle, device.vendor_id, device.product_id);
    if (device.answered) {
      std::printf(" serial %s (%s %s)", device.serial.empty() ? "(none)" : device.serial.c_str(), device.vendor.c_str(),
                  device.product.c_str());
    } else if (!device.locked && device.lock_error != platform::kErrorSuccess &&
               device.lock_error != platform::kErrorTimeout) {
      const std::optional<std::string> cause = mainjob::ObjectTrouble(device.lock_error, root);
      std::printf(" (its lock cannot be made: %s)",
                  cause ? cause->c_str() : platform::describe_win32_error(device.lock_error).c_str());
    } else if (!device.locked) {
      // Its ids are read under the lock too: a busy device shows none.
      std::printf(" (busy: another program holds it)");
    } else if (device.supported) {
      std::printf(" (does not answer)");
    }
    std::printf("\n");
  }
  return true;
}

// Places the built OEM library in the system folder as "DUNE9X.DLL": copied
// beside it, then renamed over it, so a process that has it loaded keeps its
// copy; the copy a job before placed from the same build stays.
void install_library(const platform::MachineRoot& root, const char* built, const char* name) {
  const std::filesystem::path folder = emulator::system_folder(root);
  std::filesystem::create_directories(folder);
  mainjob::PlaceCopy(built, folder / name);
}

// The first scanner the bridge reports that answers; without one, whether
// a scanner is there but held by another program.
struct FoundScanner {
  std::optional<std::string> serial;
  bool busy = false;
  // A scanner whose lock could not be made at all, and why.
  platform::Win32Error lock_error = platform::kErrorSuccess;
  std::string wanted;  // the serial asked for; empty: any
};
// The first scanner that answers, or the one of serial `wanted` when given.
FoundScanner first_scanner(const std::filesystem::path& bridge_library, const std::string& wanted) {
  FoundScanner found;
  found.wanted = wanted;
  emulator::LoadedBridge bridge(bridge_library);
  if (!bridge.complete()) return found;
  // A scanner that was reset or plugged in answers its first command with a
  // unit attention, once: one that did not answer is asked again. One that
  // let an exchange run into its time-out is not: it stalls, and a second
  // ask would only wait out another time-out.
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool silent = false;
    for (const auto& device : emulator::probe_devices(bridge.api())) {
      if (!wanted.empty() && device.answered && !platform::iequals(device.serial, wanted)) continue;
      if (device.answered && !device.serial.empty()) {
        found.serial = device.serial;
        found.busy = false;
        return found;
      }
      // The probe reads nothing of a device whose lock does not come; one
      // that could not be made at all is not another program's doing.
      if (!device.locked && device.lock_error != platform::kErrorSuccess && device.lock_error != platform::kErrorTimeout) {
        found.lock_error = device.lock_error;
      } else if (!device.locked) {
        found.busy = true;
      }
      if (device.supported && !device.answered && !device.timed_out) silent = true;
    }
    if (!silent) break;
  }
  return found;
}

// A job an installation could not ask to finish (the machine could not make
// the event that request comes through) feeds no sheet: the cause is said.
int no_stop_request(const mainjob::InterruptWatch& watch, const platform::MachineRoot& root) {
  const std::optional<std::string> cause = mainjob::ObjectTrouble(watch.RequestError(), root);
  return refuse(mainjob::kExitMachine, "the event an installation asks a scan to finish through cannot be made: " +
                                           (cause ? *cause : platform::describe_win32_error(watch.RequestError())));
}

// The line and exit code of a job that found no scanner to use.
int no_scanner(const FoundScanner& found, const platform::MachineRoot& root) {
  if (found.lock_error != platform::kErrorSuccess && !found.busy) {
    const std::optional<std::string> cause = mainjob::ObjectTrouble(found.lock_error, root);
    return refuse(mainjob::kExitMachine, "the scanner's lock cannot be made: " +
                                             (cause ? *cause : platform::describe_win32_error(found.lock_error)));
  }
  if (found.busy) {
    return refuse(mainjob::kExitFailure, "the scanner is busy: another program holds it (try again when it is done)");
  }
  if (!found.wanted.empty()) {
    return refuse(mainjob::kExitGone, "no scanner: no attached scanner of serial number " + found.wanted + " answers");
  }
  return refuse(mainjob::kExitGone, "no scanner: no attached scanner answers");
}

std::string record_text(const OEM_DeviceRecord& record, std::size_t offset, std::size_t width) {
  const char* text = reinterpret_cast<const char*>(record.bytes + offset);
  return std::string(text, strnlen(text, width));
}

// Lists supported models and attached scanners through the OEM library's
// GetDeviceList, as its callers see them.
bool list_scanners() {
  platform::ModuleError error;
  std::optional<platform::Library> library = platform::Library::load("DUNE9X.DLL", &error);
  oem::OemLibraryBinding oem;
  std::string missing;
  if (!library || !oem.Bind(*library, &missing)) {
    std::fprintf(stderr, "dune9x-scan: cannot use DUNE9X.DLL: %s%s\n", error.detail.c_str(), missing.c_str());
    return false;
  }
  for (const std::uint32_t mode : {std::uint32_t{OEM_LIST_SUPPORTED}, std::uint32_t{OEM_LIST_ATTACHED}}) {
    OEM_DeviceRecord* records = nullptr;
    std::uint32_t count = 0;
    const int result = oem.GetDeviceList(&records, &count, mode);
    std::printf("%s: %u\n", mode == OEM_LIST_SUPPORTED ? "Supported models" : "Scanners", count);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::printf("  %s", oem::OemLibraryBinding::DeviceString(records[i]).c_str());
      const std::string vendor = record_text(records[i], 256, 64);
      if (!vendor.empty()) std::printf(" (%s %s)", vendor.c_str(), record_text(records[i], 320, 64).c_str());
      std::printf("\n");
    }
    oem.DestroyDeviceList(records);
    if (mode == OEM_LIST_ATTACHED && result == 0) std::printf("  (no scanner found)\n");
  }
  return show_scanner_abilities(oem);
}

// The scan modes the adapter's scanner description offers, and each one's resolutions.
void list_modes(const std::string& adapter_name) {
  platform::ModuleError error;
  std::optional<platform::Library> library = platform::Library::load(adapter_name, &error);
  mainjob::AdapterBinding adapter;
  std::string supported;
  if (!library || !adapter.Bind(*library, nullptr) || !mainjob::AdapterScanner(adapter).GetSupported(supported).ok()) {
    std::printf("Modes and resolutions: (the adapter %s does not say)\n", adapter_name.c_str());
    return;
  }
  const std::vector<mainjob::Mode> modes = mainjob::OfferedModes(supported);
  std::printf("Modes: %s\n", mainjob::ModeList(modes).c_str());
  for (const mainjob::Mode mode : modes) {
    std::printf("Resolutions in %s: %s dpi\n", mainjob::ModeName(mode),
                mainjob::ResolutionList(mainjob::OfferedResolutions(mode, supported)).c_str());
  }
}

// Loads the first device's feeder from `folder` and lists the tray.
bool load_pages(const std::filesystem::path& bridge_library, const std::filesystem::path& folder) {
  emulator::LoadedBridge bridge(bridge_library);
  auto control = reinterpret_cast<NvEmu_Control_t>(bridge.symbol("NvEmu_Control"));
  if (control == nullptr) {
    std::fprintf(stderr, "dune9x-scan: cannot load the pages: the USB bridge %s cannot be used: %s\n",
                 bridge_library.c_str(), bridge.loaded() ? "it has no NvEmu_Control" : bridge.error().c_str());
    return false;
  }
  char reply[8192];
  // One command replaces the tray, so a folder that does not load leaves the
  // paper as it was.
  for (const std::string& command : {"refill 1 " + std::filesystem::absolute(folder).string(), std::string("tray 1")}) {
    if (!control(command.c_str(), reply, sizeof reply)) {
      std::fprintf(stderr, "dune9x-scan: %s\n", reply);
      return false;
    }
  }
  std::printf("feeder (top first):\n%s", reply);
  return true;
}

// How long a scan may take to stop after a second SIGINT (or SIGTERM,
// SIGHUP, SIGQUIT) before the program ends itself: the stop is to be at
// once, and a read of the whole road's HAL comes back only once its sheet
// is through. How long after the first to finish the sheet in hand: a sheet
// takes a second or two, and one that takes longer is held by a scanner
// that does not answer. How long the sides handed to the encoders may take
// to be written when the program ends itself: they are pages, whole.
constexpr std::chrono::milliseconds kStopGrace{250};
constexpr std::chrono::seconds kFinishGrace{10};
constexpr std::chrono::seconds kSidesSettle{2};
constexpr const char* kClassKeyIndex = "0000";

// Said at the first signal: the job goes on to the end of its sheet.
constexpr const char* kFinishLine =
    "dune9x-scan: stopping after this sheet (a sheet already picked is read and written whole; "
    "Ctrl-C again stops at once and loses it)";

// The job's end as the watch ends the program itself: the sides handed to
// the encoders written first, then what the job lost and kept.
mainjob::EndingAtGiveUp ending_at_give_up(const mainjob::ScanOptions& options) {
  return [run = options.run, output = options.output, opened = options.folder](mainjob::RunEnding ending) {
    run->WaitForQueuedSides(kSidesSettle);
    ending.program = kProgram;
    ending.lamp_warming = run->LampWarming();
    ending.lost_pages = run->LostPages();
    ending.sides = run->SidesWritten();
    ending.folder = output;
    ending.opened = opened;
    return mainjob::SayEnding(ending);
  };
}

// How the job was asked to end early: the signal that came (0: none), or
// an installation's stop request.
struct Interruption {
  int signal = 0;
  bool again = false;  // a second signal stopped it at once
  bool stop_requested = false;
  void take(mainjob::InterruptWatch& watch) {
    signal = watch.Signal();
    again = watch.Again();
    stop_requested = watch.StopRequested();
  }
};

// Writes the layers' times into the folder opened for them at the start;
// false when they are not where --timings names them (a line says why, or
// where they are).
bool write_timings(const mainjob::ScanOptions& options, const mainjob::LayerTimes& times,
                   mainjob::LayerTimes::Clock::duration scan, int pages) {
  if (!options.timings || !options.timings_folder) return true;
  const std::string problem = times.Write(*options.timings_folder, *options.timings, scan, pages);
  if (!problem.empty()) {
    std::fprintf(stderr, "dune9x-scan: the timings are not written: %s\n", problem.c_str());
    return false;
  }
  bool elsewhere = false;
  const std::string place = mainjob::WhereWritten(*options.timings_folder, "are in", &elsewhere);
  if (elsewhere) std::fprintf(stderr, "dune9x-scan: the timings%s\n", place.c_str());
  return !elsewhere;
}

// The job's last line, and its exit code; the layers' times first when asked.
// A job whose pages or times are not where the user named them ends with a
// failure, also when the scan itself went well.
int report(const mainjob::ScanOptions& options, const mainjob::ScanOutcome& outcome, const Interruption& interruption,
           const mainjob::LayerTimes& times, mainjob::LayerTimes::Clock::duration scan) {
  const bool timings_placed = write_timings(options, times, scan, outcome.pages);
  mainjob::RunEnding ending;
  ending.code = outcome.exit_code;
  ending.reason = outcome.reason;
  ending.signal = interruption.signal;
  ending.again = interruption.again;
  ending.installation = interruption.stop_requested;
  ending.lamp_warming = options.run && options.run->LampWarming();
  ending.lost_pages = outcome.lost_pages;
  ending.sides = outcome.pages;
  ending.folder = options.output;
  ending.opened = options.folder;
  ending.misplaced = !timings_placed;
  ending.program = kProgram;
  return mainjob::EndRun(ending);
}

// With --timings, every layer of the road times its calls into the job's
// times, in this process and in the service it starts.
void share_layer_times(const mainjob::ScanOptions& options, const platform::MachineRoot& root,
                       mainjob::LayerTimes& times) {
  if (!options.timings) return;
  const std::string problem = times.ShareWithLayers(root.run_dir());
  if (!problem.empty()) std::fprintf(stderr, "dune9x-scan: the layers are not timed: %s\n", problem.c_str());
}

// Scans along the whole road with the scanner's HAL as the per-device
// service, which is stopped again before the job's last line.
int scan_whole_road(const mainjob::ScanOptions& options, const std::filesystem::path& bridge,
                    const platform::MachineRoot& root) {
  const std::string service = mainjob::HalServiceName(kClassKeyIndex);
  mainjob::ScanOutcome outcome;
  mainjob::LayerTimes times;
  share_layer_times(options, root, times);
  mainjob::LayerTimes::Clock::duration scanned{};
  Interruption interruption;
  {
    // Set up first, so every thread started later (the service's reaper
    // among them) leaves the signals to it; a job that gives up on a stuck
    // scan takes the service with it.
    mainjob::InterruptWatch watch(kStopGrace, ending_at_give_up(options),
                                  [service] { mainjob::EndHalServiceProcess(service); }, kFinishLine, kFinishGrace);
    if (watch.RequestError() != platform::kErrorSuccess) return no_stop_request(watch, root);
    // One an earlier job left behind (it was killed) may hold the scanner
    // and holds the HAL's program.
    if (!mainjob::EndHalService(service, platform::service_control_timeout_ms())) {
      return refuse(mainjob::kExitFailure, "the scanner's HAL service of an earlier scan does not end");
    }
    const FoundScanner found = first_scanner(bridge, options.scanner);
    if (!found.serial) return no_scanner(found, root);
    const std::optional<std::string>& serial = found.serial;
    watch.FeedFrom(*serial);
    // A road this build installed completely before, as it stands, is kept.
    mainjob::InstallHalRoadUnlessCurrent(root,
                                         {DUNE9X_HAL_PROGRAM_BUILD_PATH, DUNE9X_MEMMGR_BUILD_PATH,
                                          DUNE9X_INPROC_BUILD_PATH, DUNE9X_PROGRESS_VIEW_BUILD_PATH},
                                         {mainjob::ScannerDevicePath(*serial), *serial, kClassKeyIndex});
    std::string refused;
    // While the HAL's process starts, the scan's own modules load.
    mainjob::ModulePreload modules;
    std::optional<mainjob::HalServiceRun> hal = mainjob::HalServiceRun::Start(service, &refused);
    modules.Wait();
    if (!hal) return refuse(mainjob::kExitFailure, refused);
    const auto start = mainjob::LayerTimes::Clock::now();
    outcome = mainjob::RunHalRoadScan(options, stderr, &watch.Cancel(), &times, {}, &watch.Finish());
    scanned = mainjob::LayerTimes::Clock::now() - start;
    // Asked to stop, a HAL that does not answer would hold the job for the
    // service control's time-out as well; so would one whose scanner stopped
    // answering, its button poll (resumed once the job let go) sitting in the
    // silent device for a whole device time-out.
    if (outcome.hal_not_answering || outcome.scanner_gone) mainjob::EndHalServiceProcess(service);
    hal.reset();
    interruption.take(watch);
  }
  return report(options, outcome, interruption, times, scanned);
}

// How long the installed road waits for the attached scanner's device
// installation (the monitor installs its node, then its HAL service starts).
constexpr std::chrono::seconds kInstallationPatience{60};

// Scans along the whole road the driver package installed: the scanner's
// own HAL service runs already, and nothing is installed or started here.
int scan_installed_road(const mainjob::ScanOptions& options, const std::filesystem::path& bridge,
                        const platform::MachineRoot& root) {
  mainjob::ScanOutcome outcome;
  mainjob::LayerTimes times;
  // The service was started by the system, not by this job: its layers add
  // to the machine's own file.
  if (options.timings) {
    const std::string problem = times.ShareMachineWide(root.run_dir());
    if (!problem.empty()) std::fprintf(stderr, "dune9x-scan: the layers are not timed: %s\n", problem.c_str());
  }
  mainjob::LayerTimes::Clock::duration scanned{};
  Interruption interruption;
  {
    mainjob::InterruptWatch watch(kStopGrace, ending_at_give_up(options), {}, kFinishLine, kFinishGrace);
    if (watch.RequestError() != platform::kErrorSuccess) return no_stop_request(watch, root);
    const FoundScanner found = first_scanner(bridge, options.scanner);
    if (!found.serial) return no_scanner(found, root);
    const std::optional<std::string>& serial = found.serial;
    watch.FeedFrom(*serial);
    std::string missing;
    // Its HAL registered is enough: the connection to it starts its service
    // through activation, also one stopped by hand.
    const std::optional<mainjob::InstalledScanner> scanner = mainjob::WaitForInstalledScanner(
        *serial, kInstallationPatience, &missing, stderr, mainjob::HalService::kRegistered, &watch.Finish());
    if (!scanner && !watch.Finish().load()) return refuse(mainjob::kExitFailure, missing);
    const auto start = mainjob::LayerTimes::Clock::now();
    if (scanner) {
      outcome = mainjob::RunHalRoadScan(options, stderr, &watch.Cancel(), &times, scanner->hal_class, &watch.Finish());
    }
    scanned = mainjob::LayerTimes::Clock::now() - start;
    interruption.take(watch);
  }
  return report(options, outcome, interruption, times, scanned);
}

// Scans the feeder through the adapter's exports (the package's, where it
// is installed; else the one placed from the build), or along the whole road.
int scan(const mainjob::ScanOptions& options, const std::filesystem::path& bridge, const platform::MachineRoot& root,
         bool package) {
  if (options.road == mainjob::Road::kInstalled) return scan_installed_road(options, bridge, root);
  if (options.road == mainjob::Road::kHal) return scan_whole_road(options, bridge, root);
  mainjob::ScanOutcome outcome;
  mainjob::LayerTimes times;
  share_layer_times(options, root, times);
  auto start = mainjob::LayerTimes::Clock::now();
  Interruption interruption;
  {
    // Made before the look for the scanner, as on the other roads: a stop
    // while a slow scanner is looked for is answered at once, not once the
    // look is over (nor never, when it finds none).
    mainjob::InterruptWatch watch(kStopGrace, ending_at_give_up(options), {}, kFinishLine, kFinishGrace);
    if (watch.RequestError() != platform::kErrorSuccess) return no_stop_request(watch, root);
    const FoundScanner found = first_scanner(bridge, options.scanner);
    if (!found.serial) return no_scanner(found, root);
    watch.FeedFrom(*found.serial);
    std::optional<mainjob::ScannerDevice> registered;
    std::string device_path;
    std::string adapter_name = "DUNE9XK.dll";
    if (package) {
      // The scanner as its device installation left it; nothing is written.
      std::string missing;
      const std::optional<mainjob::InstalledScanner> scanner = mainjob::WaitForInstalledScanner(
          *found.serial, kInstallationPatience, &missing, stderr, mainjob::HalService::kRunning, &watch.Finish());
      if (!scanner && !watch.Finish().load()) return refuse(mainjob::kExitFailure, missing);
      if (scanner) device_path = scanner->symbolic_name;
      adapter_name = mainjob::kInstalledAdapter;
    } else {
      registered.emplace(mainjob::RegisterScannerDevice(*found.serial));
      device_path = registered->path;
    }
    platform::ModuleError error;
    std::optional<platform::Library> library = platform::Library::load(adapter_name, &error);
    mainjob::AdapterBinding adapter;
    std::string missing;
    if (!library) return refuse(mainjob::kExitFailure, "cannot load " + adapter_name + ": " + error.detail);
    if (!adapter.Bind(*library, &missing)) {
      return refuse(mainjob::kExitFailure, adapter_name + " has no " + missing);
    }
    start = mainjob::LayerTimes::Clock::now();
    // Stopped while it waited for the installation: no scan.
    if (!device_path.empty()) {
      outcome = mainjob::RunAdapterScan(options, adapter, device_path, stderr, &watch.Finish(), &times,
                                        &watch.Cancel().Flag());
    }
    interruption.take(watch);
  }
  return report(options, outcome, interruption, times, mainjob::LayerTimes::Clock::now() - start);
}

}  // namespace

// The stop signals are held from the program's first instruction on, before
// any library's initialisers: a stop that early waits for the job's watch
// (or ends the program with its line) instead of killing it by the signal.
[[gnu::used, gnu::section(".preinit_array")]] static void (*const kStopSignalsHeldFirst)(int, char**, char**) =
    mainjob::HoldStopSignalsAtStart;

// What a program stopped while it fed nothing yet says (loading the pages,
// listing the machine).
std::function<mainjob::SaidEnding(int)> stopped_while(const std::string& doing) {
  return [doing](int signal) {
    mainjob::RunEnding ending;
    ending.program = kProgram;
    ending.signal = signal;
    ending.doing = doing;
    return mainjob::SayEnding(ending);
  };
}

int main(int argc, char** argv) {
  // Each side's buffers are taken again for the next, in pages already there.
  platform::KeepFreedMemoryForReuse();
  const mainjob::ParsedOptions parsed = mainjob::ParseScanOptions(std::vector<std::string_view>(argv + 1, argv + argc));
  if (!parsed.options) {
    return refuse(mainjob::kExitUsage, parsed.error + " (see --help)");
  }
  const mainjob::ScanOptions& options = *parsed.options;
  if (options.help) {
    std::fputs(mainjob::UsageText().c_str(), stdout);
    return 0;
  }
  // A stop before the scan's watch begins is the watch's to answer (the
  // signals are held since the program started): the job ends before its
  // first pick, having given back what it took. A listing changes nothing
  // and ends at once.
  if (options.list && !options.pages) {
    mainjob::InterruptWatch::EndAtOnceOnStop(stopped_while("while the machine was listed: nothing was changed"));
  }
  try {
    platform::MachineRoot root = platform::MachineRoot::current();
    root.prepare();
    platform::MachineDb db(root);
    // An installation cut short left the machine neither as it was nor as it
    // would have: no scanner waited for can come of it until it is run again.
    if (const std::optional<std::string> interrupted = platform::interrupted_installation(); interrupted && !options.list) {
      std::fprintf(stderr, "dune9x-scan: %s\n", interrupted->c_str());
      return mainjob::kExitFailure;
    }
    // A front end never changes what the package installed: with the package
    // every road but the one that installs from the build uses the machine
    // as its set-up and the package left it, and that one is refused.
    const bool package = mainjob::PackageInstalled(root);
    if (package && options.road == mainjob::Road::kHal) {
      std::fprintf(stderr, "%s", mainjob::HalRoadRefusal(root).c_str());
      return mainjob::kExitFailure;
    }
    if (!package && options.road == mainjob::Road::kInstalled) {
      std::fprintf(stderr, "%s", mainjob::InstalledRoadRefusal(root).c_str());
      return mainjob::kExitFailure;
    }
    const bool install = options.road != mainjob::Road::kInstalled && !package;
    const std::filesystem::path bridge =
        install ? emulator::install_bridge(root) : emulator::system_folder(root) / "NvUSBScan.dll";
    if (install) {
      install_library(root, DUNE9X_OEM_LIBRARY_BUILD_PATH, "DUNE9X.DLL");
      install_library(root, DUNE9X_ADAPTER_BUILD_PATH, "DUNE9XK.dll");
    }
    // The job's lock comes before the paper: a job refused as busy must not
    // change the tray of the one that runs.
    platform::UniqueFd job;
    if (options.pages || !options.list) {
      job = mainjob::TakeWholeRoadLock(root);
      if (!job.valid()) {
        // Busy only when another job holds it; any other fault is named.
        if (errno == EWOULDBLOCK) {
          return refuse(mainjob::kExitFailure, "the scanner is busy: another scan runs on this machine");
        }
        return refuse(mainjob::kExitFailure,
                      "cannot take the job's lock in " + root.run_dir().string() + ": " + std::strerror(errno));
      }
    }
    if (options.pages) {
      // A stop while the pages load ends the program at once: nothing is fed
      // yet, and the load is given up with it.
      mainjob::InterruptWatch::EndAtOnceOnStop(
          stopped_while("while the pages were loaded: the feeder is as it was, and nothing was fed"));
      const bool loaded = load_pages(bridge, *options.pages);
      if (options.list) {
        mainjob::InterruptWatch::EndAtOnceOnStop(stopped_while("while the machine was listed: nothing was changed"));
      } else {
        mainjob::InterruptWatch::HoldSignals();
      }
      if (!loaded) return mainjob::kExitFailure;
    }
    if (options.list) {
      // The machine by its root; what the root holds inside is the machine's own.
      std::printf("machine root: %s\n", root.directory().c_str());
      if (!list_devices(bridge, root)) return 1;
      const bool listed = list_scanners();
      list_modes(package ? mainjob::kInstalledAdapter : "DUNE9XK.dll");
      return listed ? 0 : 1;
    }
    // The folder is ready before the first sheet is fed, and so is the
    // timings file's.
    mainjob::OutputPlan plan = mainjob::PrepareOutput(options);
    if (plan.refused) return refuse(plan.refused->exit_code, plan.refused->reason);
    if (!plan.removed.empty()) std::fprintf(stderr, "dune9x-scan: %s\n", plan.removed.c_str());
    mainjob::ScanOptions numbered = options;
    if (options.timings) {
      std::string problem;
      numbered.timings_folder = mainjob::OpenTimingsFolder(*options.timings, plan.folder.get(), &problem);
      if (!numbered.timings_folder) {
        std::fprintf(stderr, "dune9x-scan: the timings cannot be written: %s\n", problem.c_str());
        mainjob::RemoveUnusedOutput(plan);
        return mainjob::kExitFailure;
      }
    }
    if (!plan.note.empty()) std::fprintf(stderr, "dune9x-scan: %s\n", plan.note.c_str());
    numbered.first_number = plan.first_number;
    numbered.folder = plan.folder;
    numbered.run = std::make_shared<mainjob::RunProgress>();
    const int code = scan(numbered, bridge, root, package);
    mainjob::RemoveUnusedOutput(plan);
    return code;
  } catch (const std::exception& e) {
    return refuse(mainjob::kExitFailure, e.what());
  }
}
