// Pages (duplex sheets) a minute of the main job, colour letter pages at
// 300 dpi, along the adapter road and along the whole road (HAL service,
// in-process module, progress view, PNG files): over the whole job, steady
// from the first side written to the last, and the time to the first side,
// beside a memcpy of the same bytes in the same run; with the milliseconds
// a sheet spends in each layer as the job's --timings report them. The paced
// rows scan a scanner held to 120 sheets a minute and report the job's
// steady rate beside that pace. The photo rows scan page images of
// photo-like content (smooth tones under fine grain, which the PNG encoders
// find far harder than the synthetic sheet) and report the job's rate beside
// a libpng encode of the same sides, one thread, in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "emulator/bridge/nvemu_control.h"
#include "emulator/install/bridge_install.h"
#include "emulator/probe/loaded_bridge.h"
#include "platform/process/process.h"
#include "platform/testing/temp_machine_root.h"
#include "client/png_page.h"

#include <png.h>

namespace {

// Enough sheets for a steady rate after the first.
constexpr int kSheets = 20;
// Both sides of one letter sheet in colour at 300 dpi.
constexpr std::size_t kPageBytes = std::size_t{2550} * 3300 * 3 * 2;

bool LoadSheets(const platform::MachineRoot& root, int sheets) {
  emulator::LoadedBridge bridge(emulator::install_bridge(root));
  auto control = reinterpret_cast<NvEmu_Control_t>(bridge.symbol("NvEmu_Control"));
  char reply[512] = {};
  const std::string command = "paper 1 " + std::to_string(sheets);
  return control != nullptr && control(command.c_str(), reply, sizeof reply);
}

// The seconds of each layer the job's --timings file lists.
using LayerSeconds = std::map<std::string, double>;

bool RunMainJob(const std::string& road, const std::filesystem::path& output, LayerSeconds* layers) {
  platform::SpawnOptions options;
  options.program = DUNE9X_SCAN_PATH;
  const std::filesystem::path timings = output.string() + ".timings";
  options.arguments = {DUNE9X_SCAN_PATH, "--road", road, "--source", "duplex", "--output", output.string(),
                       "--timings", timings.string()};
  platform::SpawnResult run = platform::Process::spawn(options);
  if (!run.process || run.process->wait(platform::kInfinite) != platform::WaitResult::Signaled ||
      run.process->exit_code() != 0) {
    return false;
  }
  std::ifstream in(timings);
  std::string layer;
  for (double seconds = 0; in >> layer >> seconds;) (*layers)[layer] += seconds;
  return true;
}

// Milliseconds a sheet in `layer` over the run.
benchmark::Counter PerSheet(const LayerSeconds& layers, const std::string& layer, std::int64_t sheets) {
  const auto found = layers.find(layer);
  const double seconds = found == layers.end() ? 0 : found->second;
  return benchmark::Counter(sheets == 0 ? 0 : seconds * 1000 / static_cast<double>(sheets));
}

// Sheets a minute a memcpy of the sheets' bytes manages, measured beside the
// job so both meet the same load.
double MemcpySheetsPerMinute() {
  std::vector<std::uint8_t> from(kPageBytes, 0x5A), to(kPageBytes);
  std::memcpy(to.data(), from.data(), kPageBytes);  // both faulted in
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kSheets; ++i) {
    std::memcpy(to.data(), from.data(), kPageBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return kSheets * 60 / seconds;
}

// One job of kSheets duplex sheets a round: its sheets a minute over the
// whole run and in the steady part (from the first side written to the
// last), the seconds to the first side after the scan started (the whole
// road's service running), the job's peak memory, and the steady rate as a
// share of a memcpy of the same sheets measured in the same round.
void MainJob(benchmark::State& state, const std::string& road) {
  platform::testing::TempMachineRoot machine;
  std::int64_t pages = 0;
  int round = 0;
  LayerSeconds layers;
  double memcpy_rate = 0;
  double steady_seconds = 0;
  double first_side = 0;
  double peak_kib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path output = machine.directory() / ("out" + std::to_string(++round));
    const bool ready = LoadSheets(machine.root(), kSheets);
    memcpy_rate += MemcpySheetsPerMinute();
    state.ResumeTiming();
    LayerSeconds run;
    if (!ready || !RunMainJob(road, output, &run)) {
      state.SkipWithError("the main job did not scan the sheets");
      break;
    }
    for (const auto& [layer, seconds] : run) layers[layer] += seconds;
    pages += kSheets;
    first_side += run["first_side"];
    steady_seconds += run["last_side"] - run["first_side"];
    peak_kib = std::max(peak_kib, run["peak_kib"]);
  }
  if (round == 0 || pages == 0) return;
  const double steady_rate = steady_seconds > 0 ? (kSheets - 1) * 60.0 * round / steady_seconds : 0;
  state.SetBytesProcessed(pages * static_cast<std::int64_t>(kPageBytes));
  state.counters["pages_per_minute"] = benchmark::Counter(static_cast<double>(pages) * 60, benchmark::Counter::kIsRate);
  state.counters["steady_pages_per_minute"] = steady_rate;
  state.counters["memcpy_pages_per_minute"] = memcpy_rate / round;
  state.counters["share_of_memcpy"] = steady_rate / (memcpy_rate / round);
  state.counters["first_side_s"] = first_side / round;
  state.counters["peak_mib"] = peak_kib / 1024;
  for (const char* layer : {"oem", "adapter", "hal", "inproc", "view", "view_wait", "view_worker", "png", "encode_wait",
                            "waiting"}) {
    state.counters[std::string(layer) + "_ms"] = PerSheet(layers, layer, pages);
  }
}

void BM_MainJobAdapterRoad(benchmark::State& state) { MainJob(state, "adapter"); }
void BM_MainJobWholeRoad(benchmark::State& state) { MainJob(state, "hal"); }

void BM_MemcpyOfTheSamePages(benchmark::State& state) {
  std::vector<std::uint8_t> from(kPageBytes, 0x5A), to(kPageBytes);
  std::int64_t pages = 0;
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kPageBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    ++pages;
  }
  state.SetBytesProcessed(pages * static_cast<std::int64_t>(kPageBytes));
  state.counters["pages_per_minute"] = benchmark::Counter(static_cast<double>(pages) * 60, benchmark::Counter::kIsRate);
}

// A scanner kept at a real one's pace: the job's steady sheets a minute
// beside the pace, so any time the driver leaves the scanner waiting between
// sheets shows as a share below 1.
constexpr int kPacedSheets = 10;
constexpr std::uint32_t kPacePerMinute = 120;

bool ControlScanner(const platform::MachineRoot& root, const std::string& command) {
  emulator::LoadedBridge bridge(emulator::install_bridge(root));
  auto control = reinterpret_cast<NvEmu_Control_t>(bridge.symbol("NvEmu_Control"));
  char reply[512] = {};
  return control != nullptr && control(command.c_str(), reply, sizeof reply);
}

void PacedJob(benchmark::State& state, const std::string& road) {
  platform::testing::TempMachineRoot machine;
  int round = 0;
  double steady_seconds = 0;
  double first_side = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path output = machine.directory() / ("paced" + std::to_string(++round));
    const bool ready = ControlScanner(machine.root(), "paper 1 " + std::to_string(kPacedSheets)) &&
                       ControlScanner(machine.root(), "pace 1 " + std::to_string(kPacePerMinute));
    state.ResumeTiming();
    LayerSeconds run;
    if (!ready || !RunMainJob(road, output, &run)) {
      state.SkipWithError("the main job did not scan the paced sheets");
      break;
    }
    first_side += run["first_side"];
    steady_seconds += run["last_side"] - run["first_side"];
  }
  if (round == 0 || steady_seconds <= 0) return;
  const double steady_rate = (kPacedSheets - 1) * 60.0 * round / steady_seconds;
  state.counters["pace_pages_per_minute"] = kPacePerMinute;
  state.counters["steady_pages_per_minute"] = steady_rate;
  state.counters["share_of_pace"] = steady_rate / kPacePerMinute;
  // What the driver adds to each sheet beyond the scanner's own time.
  state.counters["gap_ms"] = (60.0 / steady_rate - 60.0 / kPacePerMinute) * 1000;
  state.counters["first_side_s"] = first_side / round;
}

void BM_MainJobPacedAdapterRoad(benchmark::State& state) { PacedJob(state, "adapter"); }
void BM_MainJobPacedWholeRoad(benchmark::State& state) { PacedJob(state, "hal"); }

// Photo-like pages: smooth colour fields under a fine deterministic grain.
constexpr int kPhotoSheets = 6;
constexpr int kPhotoImages = 3;

bool WritePhotoPages(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  constexpr std::uint32_t kWidth = 2550, kHeight = 3300;
  std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 3);
  for (int image = 0; image < kPhotoImages; ++image) {
    std::uint32_t grain = 0x9E3779B9u * static_cast<std::uint32_t>(image + 1);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        grain = grain * 1664525u + 1013904223u;
        const int noise = static_cast<int>(grain >> 28) - 8;
        std::uint8_t* p = pixels.data() + (std::size_t{y} * kWidth + x) * 3;
        p[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(x * 255 / kWidth) + noise, 0, 255));
        p[1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(y * 255 / kHeight) + noise, 0, 255));
        p[2] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(((x + y + 97u * image) / 7) % 256) + noise, 0, 255));
      }
    }
    for (int copy = image; copy < kPhotoSheets; copy += kPhotoImages) {
      char name[32];
      std::snprintf(name, sizeof name, "photo-%02d.png", copy);
      const mainjob::PageImage page{kWidth, kHeight, 24, 300, pixels};
      if (!mainjob::WritePng(folder / name, page).empty()) return false;
    }
  }
  return true;
}

// Seconds one libpng encoder takes for the job's sides (decoded first, not timed).
double EncodeSeconds(const std::filesystem::path& output) {
  double seconds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(output)) {
    if (entry.path().extension() != ".png") continue;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, entry.path().c_str())) return 0;
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return 0;
    const mainjob::PageImage page{image.width, image.height, 24, 300, pixels};
    const auto start = std::chrono::steady_clock::now();
    const std::string problem = mainjob::WritePng(output / "encoded.again", page);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!problem.empty()) return 0;
  }
  std::filesystem::remove(output / "encoded.again");
  return seconds;
}

void PhotoJob(benchmark::State& state, const std::string& road) {
  platform::testing::TempMachineRoot machine;
  const std::filesystem::path pages = machine.directory() / "photo-pages";
  if (!WritePhotoPages(pages)) {
    state.SkipWithError("the photo pages cannot be written");
    return;
  }
  int round = 0;
  double steady_seconds = 0;
  double encode_seconds = 0;
  LayerSeconds layers;
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path output = machine.directory() / ("photo" + std::to_string(++round));
    const bool ready = ControlScanner(machine.root(), "refill 1 " + pages.string());
    state.ResumeTiming();
    LayerSeconds run;
    if (!ready || !RunMainJob(road, output, &run)) {
      state.SkipWithError("the main job did not scan the photo pages");
      break;
    }
    state.PauseTiming();
    encode_seconds += EncodeSeconds(output);
    state.ResumeTiming();
    for (const auto& [layer, seconds] : run) layers[layer] += seconds;
    steady_seconds += run["last_side"] - run["first_side"];
  }
  if (round == 0 || steady_seconds <= 0 || encode_seconds <= 0) return;
  const double steady_rate = (kPhotoSheets - 1) * 60.0 * round / steady_seconds;
  const double encode_rate = kPhotoSheets * 60.0 * round / encode_seconds;
  state.counters["steady_pages_per_minute"] = steady_rate;
  state.counters["png_encode_pages_per_minute"] = encode_rate;
  state.counters["share_of_png_encode"] = steady_rate / encode_rate;
  state.counters["png_threads"] = layers["png_threads"] / round;
  state.counters["encode_wait_ms"] = PerSheet(layers, "encode_wait", static_cast<std::int64_t>(kPhotoSheets) * round);
}

void BM_MainJobPhotoAdapterRoad(benchmark::State& state) { PhotoJob(state, "adapter"); }
void BM_MainJobPhotoWholeRoad(benchmark::State& state) { PhotoJob(state, "hal"); }

BENCHMARK(BM_MainJobAdapterRoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_MainJobWholeRoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_MainJobPacedAdapterRoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_MainJobPacedWholeRoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_MainJobPhotoAdapterRoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_MainJobPhotoWholeRoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_MemcpyOfTheSamePages)->Unit(benchmark::kMillisecond);

}  // namespace
