// The main job's pages (duplex sheets) a minute, colour at 300 dpi, along
// the adapter road, the whole road with everything installed by the front
// end (hal) and the road of the installed package (installed).
//
// Synthetic rows: letter sheets with registration marks, beside a memcpy of
// the same bytes in the same run; the job's rate over the whole job and
// steady (first side written to last), and the milliseconds a sheet spends
// in each layer as the job's --timings report them.
//
// Real-content rows: every face of every sheet a different page (photograph,
// text on paper, text with a photograph, a dark photograph, a form, with a
// scanner's grain), against the floor: the same sides encoded by the
// project's PNG encoder on every core the job may use, a thread a core, in
// the same run. Their share of that floor, the CPU of the road against the
// encode's, and the sum of the peaks of the road's processes.
//
// The road is the driver's processes (the job, the HAL service and whatever
// else of the package runs for the job). The device host stands in for the
// scanner, which spends no host CPU: its CPU and peak are reported apart
// (host_cpu_ms, host_peak_mib) and counted in no road_ counter, nor in
// cpu_vs_encode. It streams the faces from PPM files, read a row at a time
// by offset, so that it costs little beside the road on a shared machine.
//
// First-sheet rows: a one-sheet job's time to its first side's file and its
// CPU, against a later sheet's in a batch, on a machine that has run a job.
//
// Paced rows: a scanner held to 120 sheets a minute on a host kept busy by as
// many spinning threads as the machine has cores, the sheets a minute the
// job achieves and the scanner's own (pick to pick, with the time it stood
// idle a boundary), the time a sheet the job's reading was held up by its own
// queues (the view's worker, the encoders' memory budget), and the CPU a
// sheet as the real-content rows count it.
//
// Button rows: the button application's batch beside the front end's on the
// installed machine, alternating in the same run, unpaced and paced (on a
// quiet host and on a busy one): sheets a minute, and a sheet's CPU and page
// faults of each program and of the HAL service.
//
// Counters are plain numbers: "per minute" is computed here. In the smoke run
// (DUNE9X_BENCH_SMOKE set) every row scans a few sheets only.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

#include "emulator/testing/page_images.h"
#include "tools/main_job/bench/busy_load.h"
#include "tools/main_job/bench/encode_floor.h"
#include "tools/main_job/bench/road_machine.h"

namespace {

namespace fs = std::filesystem;
using mainjob::bench::JobRun;
using mainjob::bench::RoadMachine;

bool Smoke() { return std::getenv("DUNE9X_BENCH_SMOKE") != nullptr; }

// Sheets a synthetic row scans: enough for a steady rate after the first.
int SyntheticSheets() { return Smoke() ? 2 : 20; }
// Sheets of real content a row scans, and those a paced row scans.
int RealSheets() { return Smoke() ? 2 : 6; }
int PacedSheets() { return Smoke() ? 2 : 10; }
constexpr std::uint32_t kPacePerMinute = 120;

// Both sides of one letter sheet in colour at 300 dpi.
constexpr std::size_t kPageBytes = std::size_t{2550} * 3300 * 3 * 2;

// The kernel's names of the HAL service's and the device host's programs (or
// their start).
constexpr const char* kHalProgram = "DUNE9XHK";
constexpr const char* kHostProgram = mainjob::bench::kStandInProgram;

// Milliseconds a sheet.
double PerSheetMs(double seconds, int sheets) { return sheets == 0 ? 0 : seconds * 1000 / sheets; }

double Layer(const JobRun& job, const std::string& name) {
  const auto found = job.layers.find(name);
  return found == job.layers.end() ? 0 : found->second;
}

// Sheets a minute from the first side written to the last.
double SteadyRate(const JobRun& job, int sheets) {
  const double seconds = Layer(job, "last_side") - Layer(job, "first_side");
  return seconds > 0 && sheets > 1 ? (sheets - 1) * 60.0 / seconds : 0;
}

// The peak of every process of the road, summed (peak_mib), and of the job,
// the HAL service and the device host apart. The job's own peak is the
// larger of what it reported and what was seen of it.
void PeakCounters(benchmark::State& state, const JobRun& job) {
  using mainjob::bench::RoadProcess;
  const double job_seen = job.usage.Job(&RoadProcess::peak_mib);
  const double job_peak = std::max(job_seen, Layer(job, "peak_kib") / 1024);
  state.counters["peak_mib"] = job.usage.Sum(&RoadProcess::peak_mib) - job_seen + job_peak;
  state.counters["job_peak_mib"] = job_peak;
  state.counters["hal_peak_mib"] = job.usage.Sum(&RoadProcess::peak_mib, kHalProgram);
  state.counters["host_peak_mib"] = job.usage.Sum(&RoadProcess::peak_mib, kHostProgram);
}

// The CPU a sheet: the road's (road_cpu_ms: every process of the driver's,
// not the stand-in), the job's and the HAL service's apart, and the device
// host's (host_cpu_ms), which stands in for the scanner.
void CpuCounters(benchmark::State& state, const JobRun& job, int sheets) {
  using mainjob::bench::RoadProcess;
  const double job_cpu = job.usage.Job(&RoadProcess::cpu_seconds);
  state.counters["road_cpu_ms"] = PerSheetMs(job.usage.cpu_seconds, sheets);
  state.counters["job_cpu_ms"] = PerSheetMs(job_cpu, sheets);
  state.counters["hal_cpu_ms"] = PerSheetMs(job.usage.Sum(&RoadProcess::cpu_seconds, kHalProgram), sheets);
  state.counters["host_cpu_ms"] = PerSheetMs(job.usage.Sum(&RoadProcess::cpu_seconds, kHostProgram), sheets);
}

// Pages of real content, made once a process: `faces` in a folder, each
// the face of a sheet (`sheet-NN.ppm` and `sheet-NN-back.ppm`), and folders
// of the first sheet alone and of the first N sheets.
class RealPages {
 public:
  // The pages, or none when they could not be made (the row's error).
  static RealPages* Get(benchmark::State& state) {
    static RealPages pages;
    if (pages.problem_.empty()) return &pages;
    state.SkipWithError(pages.problem_.c_str());
    return nullptr;
  }
  // A folder of the first `sheets` sheets.
  fs::path Sheets(int sheets) {
    const fs::path folder = folder_ / ("sheets-" + std::to_string(sheets));
    if (fs::exists(folder)) return folder;
    fs::create_directories(folder);
    for (int sheet = 0; sheet < sheets; ++sheet) {
      for (const char* suffix : {"", "-back"}) {
        const std::string name = SheetName(sheet) + suffix + ".ppm";
        std::error_code linked;
        fs::create_hard_link(folder_ / "faces" / name, folder / name, linked);
        if (linked) fs::copy_file(folder_ / "faces" / name, folder / name);
      }
    }
    return folder;
  }

 private:
  RealPages() {
    char name[] = "/tmp/dune9x-road-bench-XXXXXX";
    if (::mkdtemp(name) == nullptr) {
      problem_ = "no folder for the pages";
      return;
    }
    folder_ = name;
    const int sheets = std::max(RealSheets(), PacedSheets());
    const std::vector<emulator::testing::PageSpec> faces = emulator::testing::RealContent(2 * sheets);
    fs::create_directories(folder_ / "faces");
    std::vector<std::string> problems(faces.size());
    std::vector<std::thread> threads;
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned w = 0; w < workers; ++w) {
      threads.emplace_back([&, w] {
        for (std::size_t face = w; face < faces.size(); face += workers) {
          const emulator::testing::PageImage page = emulator::testing::MakePage(faces[face]);
          const std::string file = SheetName(static_cast<int>(face / 2)) + (face % 2 == 0 ? "" : "-back") + ".ppm";
          try {
            emulator::testing::WritePage(page, folder_ / "faces" / file);
          } catch (const std::exception& error) {
            problems[face] = error.what();
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& problem : problems) {
      if (!problem.empty()) problem_ = problem;
    }
  }
  ~RealPages() {
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }
  static std::string SheetName(int sheet) {
    char name[32];
    std::snprintf(name, sizeof name, "sheet-%02d", sheet);
    return name;
  }

  fs::path folder_;
  std::string problem_;
};

// A row's machine, its problem reported as the row's error.
bool Ready(benchmark::State& state, const RoadMachine& machine) {
  if (machine.problem().empty()) return true;
  state.SkipWithError(machine.problem().c_str());
  return false;
}

// A job into a new folder of the machine's, once its paper is loaded.
JobRun RunLoaded(bool loaded, RoadMachine& machine, const std::string& folder) {
  return loaded ? machine.Run(machine.directory() / folder) : JobRun{false, {}, {}, 0, machine.problem()};
}

bool Scanned(benchmark::State& state, const JobRun& job) {
  if (job.ok) return true;
  state.SkipWithError(job.problem.c_str());
  return false;
}

// Sheets a minute a memcpy of the sheets' bytes manages, measured beside the
// job so both meet the same load.
double MemcpySheetsPerMinute(int sheets) {
  std::vector<std::uint8_t> from(kPageBytes, 0x5A), to(kPageBytes);
  std::memcpy(to.data(), from.data(), kPageBytes);  // both faulted in
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < sheets; ++i) {
    std::memcpy(to.data(), from.data(), kPageBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return sheets * 60 / seconds;
}

// Milliseconds a memcpy of one side takes.
double MemcpySideMs() {
  std::vector<std::uint8_t> from(kPageBytes / 2, 0x5A), to(kPageBytes / 2);
  std::memcpy(to.data(), from.data(), from.size());  // both faulted in
  const auto start = std::chrono::steady_clock::now();
  constexpr int kTimes = 8;
  for (int i = 0; i < kTimes; ++i) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kTimes;
}

// Synthetic sheets: the job's rate over the whole job and steady, the
// seconds to the first side after the scan started, and the steady rate as a
// share of a memcpy of the same sheets.
void SyntheticJob(benchmark::State& state, const std::string& road) {
  RoadMachine machine(road);
  if (!Ready(state, machine)) return;
  const int sheets = SyntheticSheets();
  for (auto _ : state) {
    state.PauseTiming();
    const bool loaded = machine.Control("paper 1 " + std::to_string(sheets));
    const double memcpy_rate = MemcpySheetsPerMinute(sheets);
    state.ResumeTiming();
    const JobRun job = RunLoaded(loaded, machine, "out");
    if (!Scanned(state, job)) return;
    const double steady = SteadyRate(job, sheets);
    state.SetBytesProcessed(static_cast<std::int64_t>(sheets) * static_cast<std::int64_t>(kPageBytes));
    state.counters["pages_per_minute"] = sheets * 60 / job.wall_seconds;
    state.counters["steady_pages_per_minute"] = steady;
    state.counters["memcpy_pages_per_minute"] = memcpy_rate;
    state.counters["share_of_memcpy"] = steady / memcpy_rate;
    state.counters["first_side_s"] = Layer(job, "first_side");
    CpuCounters(state, job, sheets);
    PeakCounters(state, job);
    for (const char* layer : {"oem", "adapter", "hal", "inproc", "view", "view_wait", "view_worker", "png",
                              "encode_wait", "waiting"}) {
      state.counters[std::string(layer) + "_ms"] = PerSheetMs(Layer(job, layer), sheets);
    }
  }
}

void BM_MainJobAdapterRoad(benchmark::State& state) { SyntheticJob(state, "adapter"); }
void BM_MainJobWholeRoad(benchmark::State& state) { SyntheticJob(state, "hal"); }

void BM_MemcpyOfTheSamePages(benchmark::State& state) {
  std::vector<std::uint8_t> from(kPageBytes, 0x5A), to(kPageBytes);
  std::int64_t pages = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kPageBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    ++pages;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetBytesProcessed(pages * static_cast<std::int64_t>(kPageBytes));
  state.counters["pages_per_minute"] = seconds > 0 ? static_cast<double>(pages) * 60 / seconds : 0;
}

// Real content: the job's sheets a minute against the all-core encode of
// its own sides, the CPU and peak memory of the road's processes, and the
// job's CPU beyond that encode (a sheet, and a side in memcpy's of a side).
void RealContentJob(benchmark::State& state, const std::string& road) {
  RealPages* pages = RealPages::Get(state);
  if (pages == nullptr) return;
  RoadMachine machine(road);
  if (!Ready(state, machine)) return;
  const int sheets = RealSheets();
  for (auto _ : state) {
    state.PauseTiming();
    const bool loaded = machine.Control("refill 1 " + pages->Sheets(sheets).string());
    state.ResumeTiming();
    const fs::path output = machine.directory() / "real";
    const JobRun job = RunLoaded(loaded, machine, output.filename());
    if (!Scanned(state, job)) return;
    state.PauseTiming();
    const mainjob::bench::EncodeFloor floor = mainjob::bench::MeasureEncodeFloor(output, machine.directory() / "again");
    const double memcpy_side_ms = MemcpySideMs();
    state.ResumeTiming();
    if (floor.sides != 2 * sheets) {
      state.SkipWithError("the job's sides could not be encoded again (or a side is missing)");
      return;
    }
    const double rate = sheets * 60 / job.wall_seconds, steady = SteadyRate(job, sheets);
    const double encode_rate = sheets * 60 / floor.wall_seconds;
    state.SetBytesProcessed(static_cast<std::int64_t>(sheets) * static_cast<std::int64_t>(kPageBytes));
    state.counters["pages_per_minute"] = rate;
    state.counters["steady_pages_per_minute"] = steady;
    state.counters["encode_pages_per_minute"] = encode_rate;
    state.counters["share_of_encode"] = rate / encode_rate;
    state.counters["steady_share_of_encode"] = steady / encode_rate;
    state.counters["encode_threads"] = floor.threads;
    CpuCounters(state, job, sheets);
    // The job's CPU beyond the encode of its sides, a side, in memcpy's of a side.
    const double job_cpu = job.usage.Job(&mainjob::bench::RoadProcess::cpu_seconds);
    const double outside_ms = PerSheetMs(job_cpu - floor.cpu_seconds, 2 * sheets);
    state.counters["memcpy_side_ms"] = memcpy_side_ms;
    state.counters["job_cpu_outside_encode_ms"] = outside_ms * 2;
    state.counters["outside_encode_in_side_memcpys"] = outside_ms / memcpy_side_ms;
    state.counters["encode_cpu_ms"] = PerSheetMs(floor.cpu_seconds, sheets);
    // The road's CPU (the stand-in's not counted) against the encode's.
    state.counters["cpu_vs_encode"] = job.usage.cpu_seconds / floor.cpu_seconds;
    state.counters["side_mib"] = floor.png_mib / floor.sides;
    state.counters["png_threads"] = Layer(job, "png_threads");
    state.counters["encode_wait_ms"] = PerSheetMs(Layer(job, "encode_wait"), sheets);
    PeakCounters(state, job);
  }
}

void BM_MainJobRealContentAdapterRoad(benchmark::State& state) { RealContentJob(state, "adapter"); }
void BM_MainJobRealContentWholeRoad(benchmark::State& state) { RealContentJob(state, "hal"); }
void BM_MainJobRealContentInstalledRoad(benchmark::State& state) { RealContentJob(state, "installed"); }

// The first sheet: a one-sheet job after the machine ran a job before (as a
// user's next job finds it), then a batch; a later sheet's CPU is what the
// batch spends beyond the one-sheet job, over its other sheets (the road's
// CPU, the stand-in's not counted).
void FirstSheetJob(benchmark::State& state, const std::string& road) {
  RealPages* pages = RealPages::Get(state);
  if (pages == nullptr) return;
  RoadMachine machine(road);
  if (!Ready(state, machine)) return;
  const int sheets = RealSheets();
  for (auto _ : state) {
    state.PauseTiming();
    const JobRun before = RunLoaded(machine.Control("paper 1 1"), machine, "before");
    if (!Scanned(state, before)) return;
    bool loaded = machine.Control("refill 1 " + pages->Sheets(1).string());
    state.ResumeTiming();
    const JobRun one = RunLoaded(loaded, machine, "one");
    if (!Scanned(state, one)) return;
    state.PauseTiming();
    loaded = machine.Control("refill 1 " + pages->Sheets(sheets).string());
    state.ResumeTiming();
    const JobRun batch = RunLoaded(loaded, machine, "batch");
    if (!Scanned(state, batch)) return;
    using mainjob::bench::RoadProcess;
    auto later = [&](double one_cpu, double batch_cpu) { return sheets > 1 ? (batch_cpu - one_cpu) / (sheets - 1) : 0; };
    const double later_cpu = later(one.usage.cpu_seconds, batch.usage.cpu_seconds);
    const double steady = SteadyRate(batch, sheets);
    // The job and the HAL service apart: on the whole road each job starts
    // a HAL of its own, so its first sheet carries the HAL's start and its
    // memory made anew; the installed road's HAL service stays.
    const double job_one = one.usage.Job(&RoadProcess::cpu_seconds);
    const double hal_one = one.usage.Sum(&RoadProcess::cpu_seconds, kHalProgram);
    state.counters["job_first_sheet_cpu_s"] = job_one;
    state.counters["job_later_sheet_cpu_s"] = later(job_one, batch.usage.Job(&RoadProcess::cpu_seconds));
    state.counters["hal_first_sheet_cpu_s"] = hal_one;
    state.counters["hal_later_sheet_cpu_s"] = later(hal_one, batch.usage.Sum(&RoadProcess::cpu_seconds, kHalProgram));
    // What a one-sheet job holds at its peak, the job and the HAL service.
    state.counters["one_sheet_job_peak_mib"] = std::max(one.usage.Job(&RoadProcess::peak_mib), Layer(one, "peak_kib") / 1024);
    state.counters["one_sheet_hal_peak_mib"] = one.usage.Sum(&RoadProcess::peak_mib, kHalProgram);
    state.counters["first_side_s"] = one.usage.first_file_seconds;
    state.counters["first_side_after_scan_start_s"] = Layer(one, "first_side");
    state.counters["one_sheet_job_s"] = one.wall_seconds;
    state.counters["first_sheet_cpu_s"] = one.usage.cpu_seconds;
    state.counters["later_sheet_cpu_s"] = later_cpu;
    state.counters["first_vs_later_cpu"] = later_cpu > 0 ? one.usage.cpu_seconds / later_cpu : 0;
    state.counters["later_sheet_s"] = steady > 0 ? 60 / steady : 0;
    state.counters["batch_first_side_s"] = batch.usage.first_file_seconds;
  }
}

void BM_MainJobFirstSheetAdapterRoad(benchmark::State& state) { FirstSheetJob(state, "adapter"); }
void BM_MainJobFirstSheetWholeRoad(benchmark::State& state) { FirstSheetJob(state, "hal"); }
void BM_MainJobFirstSheetInstalledRoad(benchmark::State& state) { FirstSheetJob(state, "installed"); }

// The scanner's side of a job, from its command trace: its sheets a minute
// from the first pick (SCAN) to the last, and the milliseconds it stood idle
// between the end of a page and the next pick, a boundary.
struct ScannerPace {
  double pages_per_minute = 0;
  double idle_ms = 0;
};

ScannerPace PaceOfTrace(const std::string& trace) {
  std::vector<double> picks, ends;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const double ms = std::strtod(line.c_str(), nullptr);  // "<ms>ms 0x.. NAME ..."
    if (line.find(" SCAN ") != std::string::npos) picks.push_back(ms);
    if (line.ends_with(" end-of-page")) ends.push_back(ms);
  }
  ScannerPace pace;
  if (picks.size() < 2) return pace;
  pace.pages_per_minute = static_cast<double>(picks.size() - 1) * 60000 / (picks.back() - picks.front());
  double idle = 0;
  int boundaries = 0;
  for (std::size_t i = 1; i < picks.size(); ++i) {
    // The last page end before this pick, after the one before.
    const auto end = std::lower_bound(ends.begin(), ends.end(), picks[i]);
    if (end == ends.begin() || *(end - 1) < picks[i - 1]) continue;
    idle += picks[i] - *(end - 1);
    ++boundaries;
  }
  pace.idle_ms = boundaries > 0 ? idle / boundaries : 0;
  return pace;
}

// A scanner at a real one's pace on a busy host: the job's steady sheets a
// minute beside the pace, so any time the driver leaves the scanner waiting
// between sheets shows as a share below 1. The job's rate counts from its
// first side written to its last, so the encoders' lag at either end moves
// it; the scanner's own rate (pick to pick) and its idle time a boundary say
// what the scanner was left to do.
void PacedJob(benchmark::State& state, const std::string& road) {
  RealPages* pages = RealPages::Get(state);
  if (pages == nullptr) return;
  RoadMachine machine(road);
  if (!Ready(state, machine)) return;
  const int sheets = PacedSheets();
  const unsigned load = std::max(1u, std::thread::hardware_concurrency());
  for (auto _ : state) {
    state.PauseTiming();
    const bool loaded = machine.Control("refill 1 " + pages->Sheets(sheets).string()) &&
                        machine.Control("pace 1 " + std::to_string(kPacePerMinute)) &&
                        machine.Control("trace 1 clear");
    state.ResumeTiming();
    JobRun job{false, {}, {}, 0, machine.problem()};
    if (loaded) {
      const mainjob::bench::BusyLoad busy(load);
      job = machine.Run(machine.directory() / "paced");
    }
    if (!Scanned(state, job)) return;
    std::string trace;
    const ScannerPace scanner = machine.Control("trace 1", trace) ? PaceOfTrace(trace) : ScannerPace{};
    const double steady = SteadyRate(job, sheets);
    state.counters["pace_pages_per_minute"] = kPacePerMinute;
    state.counters["load_threads"] = load;
    state.counters["pages_per_minute"] = sheets * 60 / job.wall_seconds;
    state.counters["steady_pages_per_minute"] = steady;
    state.counters["share_of_pace"] = steady / kPacePerMinute;
    // What the driver adds to each sheet beyond the scanner's own time.
    state.counters["gap_ms"] = steady > 0 ? (60.0 / steady - 60.0 / kPacePerMinute) * 1000 : 0;
    state.counters["scanner_pages_per_minute"] = scanner.pages_per_minute;
    state.counters["scanner_idle_ms"] = scanner.idle_ms;
    state.counters["first_side_s"] = job.usage.first_file_seconds;
    // The job's reading held up by its own queues, a sheet: the progress
    // view's Produce waiting for room in its worker's queue (whole and
    // installed roads) and the scan waiting for room in the encoders' memory
    // budget (encode_wait, every road). A paced sheet goes on moving
    // meanwhile: this is lag the job makes up from lines already scanned, and
    // only what is left of it at the sheet's end keeps the next sheet waiting
    // (in gap_ms).
    state.counters["waiting_ms"] = PerSheetMs(Layer(job, "waiting"), sheets);
    state.counters["encode_wait_ms"] = PerSheetMs(Layer(job, "encode_wait"), sheets);
    CpuCounters(state, job, sheets);
  }
}

void BM_MainJobPacedAdapterRoad(benchmark::State& state) { PacedJob(state, "adapter"); }
void BM_MainJobPacedWholeRoad(benchmark::State& state) { PacedJob(state, "hal"); }
void BM_MainJobPacedInstalledRoad(benchmark::State& state) { PacedJob(state, "installed"); }

// One program's batches of a button road row, summed over its runs.
struct BatchTotals {
  int sheets = 0;
  double wall_seconds = 0, app_cpu = 0, hal_cpu = 0, app_faults = 0, hal_faults = 0;
  double scanner_pages_per_minute = 0, scanner_idle_ms = 0;
  // From the first side's file on, over the sheets after the first.
  int later_sheets = 0;
  double later_app_cpu = 0, later_hal_cpu = 0, later_app_faults = 0, later_hal_faults = 0;
  int runs = 0;

  void Add(const JobRun& job, int batch_sheets, const ScannerPace& scanner) {
    using mainjob::bench::RoadProcess;
    sheets += batch_sheets;
    wall_seconds += job.wall_seconds;
    app_cpu += job.usage.Job(&RoadProcess::cpu_seconds);
    hal_cpu += job.usage.Sum(&RoadProcess::cpu_seconds, kHalProgram);
    app_faults += job.usage.Job(&RoadProcess::page_faults);
    hal_faults += job.usage.Sum(&RoadProcess::page_faults, kHalProgram);
    scanner_pages_per_minute += scanner.pages_per_minute;
    scanner_idle_ms += scanner.idle_ms;
    later_sheets += batch_sheets - 1;
    later_app_cpu += job.usage.Job(&RoadProcess::cpu_seconds_later);
    later_hal_cpu += job.usage.Sum(&RoadProcess::cpu_seconds_later, kHalProgram);
    later_app_faults += job.usage.Job(&RoadProcess::page_faults_later);
    later_hal_faults += job.usage.Sum(&RoadProcess::page_faults_later, kHalProgram);
    ++runs;
  }
  // Sheets a minute over its batches, start to end.
  double Rate() const { return wall_seconds > 0 ? sheets * 60 / wall_seconds : 0; }
  // The program's counters, each name after `prefix`.
  void Report(benchmark::State& state, const std::string& prefix) const {
    state.counters[prefix + "pages_per_minute"] = Rate();
    state.counters[prefix + "app_cpu_ms"] = PerSheetMs(app_cpu, sheets);
    state.counters[prefix + "hal_cpu_ms"] = PerSheetMs(hal_cpu, sheets);
    state.counters[prefix + "app_faults"] = sheets > 0 ? app_faults / sheets : 0;
    state.counters[prefix + "hal_faults"] = sheets > 0 ? hal_faults / sheets : 0;
    state.counters[prefix + "scanner_pages_per_minute"] = runs > 0 ? scanner_pages_per_minute / runs : 0;
    state.counters[prefix + "scanner_idle_ms"] = runs > 0 ? scanner_idle_ms / runs : 0;
    state.counters[prefix + "later_app_cpu_ms"] = PerSheetMs(later_app_cpu, later_sheets);
    state.counters[prefix + "later_hal_cpu_ms"] = PerSheetMs(later_hal_cpu, later_sheets);
    state.counters[prefix + "later_app_faults"] = later_sheets > 0 ? later_app_faults / later_sheets : 0;
    state.counters[prefix + "later_hal_faults"] = later_sheets > 0 ? later_hal_faults / later_sheets : 0;
  }
};

// The button application's batch beside the front end's on the installed
// machine, real-content duplex sheets, in the same run: the two alternate,
// twice, each scanning the same sheets, so both meet the same machine.
// A sheet's CPU and page faults of each program (app_) and of the HAL
// service (hal_), counted over the whole batch, first sheet included, and a
// later sheet's (later_): from the first side's whole file on, over the
// sheets after the first (its back side falls there too). Paced
// rows hold the scanner to 120 sheets a minute on a quiet host (argument 0)
// or one kept busy by as many spinning threads as it has cores (the
// argument), and give the scanner's own rate and idle time a boundary too.
void ButtonBesideFrontEnd(benchmark::State& state, bool paced) {
  RealPages* pages = RealPages::Get(state);
  if (pages == nullptr) return;
  RoadMachine machine("installed");
  if (!Ready(state, machine)) return;
  const int sheets = paced ? PacedSheets() : RealSheets();
  const auto load = static_cast<unsigned>(state.range(0));
  const int rounds = Smoke() ? 1 : 2;
  for (auto _ : state) {
    BatchTotals front, button;
    for (int round = 0; round < rounds; ++round) {
      for (BatchTotals* program : {&front, &button}) {
        const bool by_button = program == &button;
        state.PauseTiming();
        const bool loaded = machine.Control("refill 1 " + pages->Sheets(sheets).string()) &&
                            machine.Control("pace 1 " + std::to_string(paced ? kPacePerMinute : 0)) &&
                            machine.Control("trace 1 clear");
        state.ResumeTiming();
        const fs::path output = machine.directory() / ((by_button ? "button-" : "front-") + std::to_string(round));
        JobRun job{false, {}, {}, 0, machine.problem()};
        if (loaded) {
          std::optional<mainjob::bench::BusyLoad> busy;
          if (load > 0) busy.emplace(load);
          job = by_button ? machine.RunButtonApp(output) : machine.Run(output);
        }
        if (!Scanned(state, job)) return;
        std::string trace;
        program->Add(job, sheets, machine.Control("trace 1", trace) ? PaceOfTrace(trace) : ScannerPace{});
      }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(front.sheets + button.sheets) *
                            static_cast<std::int64_t>(kPageBytes));
    front.Report(state, "front_");
    button.Report(state, "button_");
    state.counters["button_vs_front_rate"] = front.Rate() > 0 ? button.Rate() / front.Rate() : 0;
    state.counters["button_vs_front_app_cpu"] = front.app_cpu > 0 ? button.app_cpu / front.app_cpu : 0;
    state.counters["load_threads"] = load;
    if (paced) state.counters["pace_pages_per_minute"] = kPacePerMinute;
  }
}

void BM_ButtonAppRealContentInstalledRoad(benchmark::State& state) { ButtonBesideFrontEnd(state, false); }
void BM_ButtonAppPacedInstalledRoad(benchmark::State& state) { ButtonBesideFrontEnd(state, true); }

#define ROAD_ROW(row) BENCHMARK(row)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)
ROAD_ROW(BM_MainJobAdapterRoad);
ROAD_ROW(BM_MainJobWholeRoad);
ROAD_ROW(BM_MainJobRealContentAdapterRoad);
ROAD_ROW(BM_MainJobRealContentWholeRoad);
ROAD_ROW(BM_MainJobRealContentInstalledRoad);
ROAD_ROW(BM_MainJobFirstSheetAdapterRoad);
ROAD_ROW(BM_MainJobFirstSheetWholeRoad);
ROAD_ROW(BM_MainJobFirstSheetInstalledRoad);
ROAD_ROW(BM_MainJobPacedAdapterRoad);
ROAD_ROW(BM_MainJobPacedWholeRoad);
ROAD_ROW(BM_MainJobPacedInstalledRoad);
ROAD_ROW(BM_ButtonAppRealContentInstalledRoad)->Arg(0);
ROAD_ROW(BM_ButtonAppPacedInstalledRoad)->Arg(0)->Arg(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
BENCHMARK(BM_MemcpyOfTheSamePages)->Unit(benchmark::kMillisecond);

}  // namespace
