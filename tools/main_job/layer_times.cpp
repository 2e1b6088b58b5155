// The --timings file.
#include "tools/main_job/layer_times.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/resource.h>

namespace mainjob {

namespace {

double Seconds(LayerTimes::Clock::duration spent) { return std::chrono::duration<double>(spent).count(); }

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

// Takes no lock: each mark is settled by its own compare-exchange, from the one time read on
// entry.
void LayerTimes::MarkSide() {
  const Clock::rep since = Clock::now().time_since_epoch().count() - start_.load(std::memory_order_relaxed);
  Clock::rep none = -1;
  // Stores only while the mark still holds -1, so later sides leave the first one's time alone.
  first_side_.compare_exchange_strong(none, since, std::memory_order_relaxed);
  // Raises the mark and never lowers it: a failed exchange reloads `last`, so a thread bringing 7
  // that finds 9 stored stops.
  for (Clock::rep last = last_side_.load(std::memory_order_relaxed);
       last < since && !last_side_.compare_exchange_weak(last, since, std::memory_order_relaxed);) {
  }
}

// Returns an empty string on success, else the path and the cause.
std::string LayerTimes::Write(const std::filesystem::path& path, Clock::duration scan, int sides) const {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "w"));
  if (!file) return path.string() + ": " + std::strerror(errno);
  std::fprintf(file.get(), "scan %.6f\nadapter %.6f\nsource %.6f\npng %.6f\nencode_wait %.6f\nsides %d\n",
               Seconds(scan), Seconds(Spent(Layer::kAdapter)), Seconds(Spent(Layer::kSource)),
               Seconds(Spent(Layer::kPng)), Seconds(Spent(Layer::kEncodeWait)), sides);
  // A negative mark is no time and is written as -1.000000.
  auto mark = [](Clock::rep at) { return at < 0 ? -1.0 : Seconds(Clock::duration(at)); };
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);  // kilobytes on Linux
  std::fprintf(file.get(), "first_side %.6f\nlast_side %.6f\npeak_kib %ld\n", mark(first_side_.load()),
               mark(last_side_.load()), usage.ru_maxrss);
  // Flushed here because FileCloser drops the result of fclose, so a full disk would go
  // unreported.
  if (std::fflush(file.get()) != 0 || std::ferror(file.get()) != 0) return path.string() + ": " + std::strerror(errno);
  return {};
}

}  // namespace mainjob
