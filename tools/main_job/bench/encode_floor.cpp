// The all-core encode of a job's sides.
#include "tools/main_job/bench/encode_floor.h"

#include <png.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client/png_page.h"

namespace mainjob::bench {

namespace {

// Measures how fast a set of PNG sides can be encoded in parallel. The sides are decoded into
// memory first, so the timed part holds only encoding and writing; then one thread per usable core
// takes sides from a shared counter until none is left. CPU time and file sizes are summed after
// the threads have joined. A side that can't be read or written makes the whole result the zeroed
// default.
struct Side {
  png_uint_32 width = 0, height = 0;
  std::uint32_t bits = 24;
  std::vector<std::uint8_t> pixels;
};

// libpng's simplified reader works in two steps: the header fills in size and format, then the
// wanted format is set before the pixels are read. Colour sides become 24-bit RGB and the rest
// 8-bit grey, so a 100 by 50 colour side takes 15000 bytes.
bool ReadSide(const std::filesystem::path& path, Side& side) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  const bool color = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
  image.format = color ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  side.width = image.width;
  side.height = image.height;
  side.bits = color ? 24 : 8;
  side.pixels.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, side.pixels.data(), 0, nullptr) != 0;
}

// The clock covers just the calling thread, so a worker must take both its readings itself.
double ThreadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  unsigned cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set))
                                                                  : std::thread::hardware_concurrency();
  // cgroup v2: "<quota> <period>", or "max <period>" without a quota.
  std::ifstream limit("/sys/fs/cgroup/cpu.max");
  std::string quota;
  double period = 0;
  // A quota of "150000 100000" is 1.5 cores and rounds up to 2; "max" leaves the affinity count as
  // it is.
  if (limit >> quota >> period && quota != "max" && period > 0) {
    const double share = std::ceil(std::stod(quota) / period);
    if (share >= 1) cores = std::min(cores, static_cast<unsigned>(share));
  }
  // hardware_concurrency() may return 0, and the caller needs at least one thread.
  return std::max(cores, 1u);
}

EncodeFloor MeasureEncodeFloor(const std::filesystem::path& sides, const std::filesystem::path& scratch) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(sides)) {
    if (entry.path().extension() == ".png") paths.push_back(entry.path());
  }
  // Directory iteration has no defined order; sorting hands the sides out in the same order on
  // every run.
  std::sort(paths.begin(), paths.end());
  std::vector<Side> decoded(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!ReadSide(paths[i], decoded[i])) return {};
  }
  std::filesystem::create_directories(scratch);
  EncodeFloor floor;
  floor.threads = UsableCores();
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<double> cpu(floor.threads, 0);
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  for (unsigned t = 0; t < floor.threads; ++t) {
    threads.emplace_back([&, t] {
      const double begun = ThreadCpuSeconds();
      // The atomic increment gives each index to one thread; a thread ends when it draws an index
      // past the last side.
      for (std::size_t i; (i = next++) < decoded.size();) {
        const Side& side = decoded[i];
        const PageImage page{side.width, side.height, side.bits, 300, side.pixels};
        if (!WritePng(scratch / paths[i].filename(), page).empty()) failed = true;
      }
      // Each thread writes its own slot, and the slots are read only after the joins, so no lock
      // is needed.
      cpu[t] = ThreadCpuSeconds() - begun;
    });
  }
  for (std::thread& thread : threads) thread.join();
  floor.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (failed) return {};
  for (const double seconds : cpu) floor.cpu_seconds += seconds;
  // The sizes have to be read before the scratch directory is removed below.
  for (const auto& path : paths) {
    floor.png_mib += static_cast<double>(std::filesystem::file_size(scratch / path.filename())) / (1 << 20);
  }
  std::filesystem::remove_all(scratch);
  floor.sides = static_cast<int>(paths.size());
  return floor;
}

}  // namespace mainjob::bench
