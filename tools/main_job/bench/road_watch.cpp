// The road's processes, read from /proc.
#include "tools/main_job/bench/road_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace mainjob::bench {

namespace {

// Samples /proc from a background thread about every 10 ms and keeps one record per process, found
// to belong to the road by its environment. When the first side's file is whole, the current
// counts are copied, so that later use can be told apart. Finish stops the thread, takes a last
// sample and turns the records into seconds and totals; mutex_ guards the records throughout.
// Reads are capped at a given limit because /proc files don't report their real size beforehand.
std::string ReadFile(const std::string& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::string text(limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

struct Stat {
  std::string name;
  pid_t parent = 0;
  std::uint64_t ticks = 0;
  std::uint64_t faults = 0;
  std::uint64_t started = 0;
};

bool ReadStat(pid_t pid, Stat& stat) {
  const std::string text = ReadFile("/proc/" + std::to_string(pid) + "/stat", 1024);
  // A program name may itself hold spaces and parentheses, so it runs from the first "(" to the
  // last ")": "7 (a) b) S 1" gives "a) b".
  const std::size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  stat.name = text.substr(open + 1, close - open - 1);
  std::istringstream fields(text.substr(close + 1));
  std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
  // values[0] is the state, the third field of the line, so values[k] is field k + 3. User and
  // system ticks are at 11 and 12, minor and major faults at 7 and 9, and the start time at 19,
  // hence at least 20 values.
  if (values.size() < 20) return false;
  stat.parent = static_cast<pid_t>(std::strtol(values[1].c_str(), nullptr, 10));
  stat.ticks = std::strtoull(values[11].c_str(), nullptr, 10) + std::strtoull(values[12].c_str(), nullptr, 10);
  stat.faults = std::strtoull(values[7].c_str(), nullptr, 10) + std::strtoull(values[9].c_str(), nullptr, 10);
  stat.started = std::strtoull(values[19].c_str(), nullptr, 10);
  return true;
}

// The kernel gives this figure in kB, so 51200 becomes 50 MiB. A zombie has no such line and
// yields 0, which the maximum taken in Sample ignores.
double PeakMib(pid_t pid) {
  const std::string text = ReadFile("/proc/" + std::to_string(pid) + "/status", 4096);
  const std::size_t at = text.find("VmHWM:");
  return at == std::string::npos ? 0 : std::strtod(text.c_str() + at + 6, nullptr) / 1024;
}

// Whether the file ends as a whole PNG does (its IEND chunk and CRC).
bool WholePng(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  static constexpr unsigned char kEnd[] = {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  unsigned char tail[sizeof kEnd] = {};
  const off_t size = ::lseek(fd, 0, SEEK_END);
  // A failed seek gives -1 and fails the size test, so pread never gets a negative offset. While
  // the encoder is still writing, the tail doesn't match and the caller asks again later.
  const bool whole = size > static_cast<off_t>(sizeof kEnd) &&
                     ::pread(fd, tail, sizeof tail, size - static_cast<off_t>(sizeof tail)) == sizeof tail &&
                     std::memcmp(tail, kEnd, sizeof kEnd) == 0;
  ::close(fd);
  return whole;
}

}  // namespace

double RoadUsage::Sum(double RoadProcess::*value) const {
  double sum = 0;
  for (const RoadProcess& process : processes) {
    if (!process.stand_in) sum += process.*value;
  }
  return sum;
}

double RoadUsage::Sum(double RoadProcess::*value, const std::string& name_prefix) const {
  double sum = 0;
  for (const RoadProcess& process : processes) {
    // rfind with position 0 matches only at the start of the name, which makes it a prefix test.
    if (!process.job && process.name.rfind(name_prefix, 0) == 0) sum += process.*value;
  }
  return sum;
}

// Gives 0 when no watched process carries the job's pid, for example when Job was never called on
// the watch.
double RoadUsage::Job(double RoadProcess::*value) const {
  for (const RoadProcess& process : processes) {
    if (process.job) return process.*value;
  }
  return 0;
}

RoadWatch::RoadWatch(std::filesystem::path root, std::filesystem::path first_file)
    : root_entry_("DUNE9X_ROOT=" + root.string()),
      first_file_(std::move(first_file)),
      start_(std::chrono::steady_clock::now()) {
  // This sample runs before the thread exists and records the counts of processes already there.
  // One that stands at 500 ticks now and 530 at the end is charged 30.
  Sample(true);
  thread_ = std::thread([this] { Run(); });
}

RoadWatch::~RoadWatch() {
  stop_ = true;
  // Finish may already have joined the thread, and joining twice would throw.
  if (thread_.joinable()) thread_.join();
}

void RoadWatch::Job(pid_t pid) { job_ = pid; }

void RoadWatch::Run() {
  while (!stop_) {
    Sample(false);
    if (first_file_seconds_ < 0 && !first_file_.empty() && WholePng(first_file_)) {
      // A fresh sample brings the counts close to the moment the file was found whole. The lock is
      // taken only after it, because Sample locks the same non-recursive mutex.
      Sample(false);
      std::lock_guard lock(mutex_);
      first_file_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
      // Processes first seen after this keep 0 here, so all they spend counts as later.
      for (auto& [key, seen] : seen_) {
        seen.ticks_at_first_file = seen.ticks_last;
        seen.faults_at_first_file = seen.faults_last;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void RoadWatch::Sample(bool first) {
  const pid_t self = ::getpid();
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
  if (!proc) return;
  std::lock_guard lock(mutex_);
  while (const dirent* entry = ::readdir(proc.get())) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    // Skips entries that aren't process numbers, and the watching process itself.
    if (end == entry->d_name || *end != '\0' || number == self) continue;
    const auto pid = static_cast<pid_t>(number);
    Stat stat;
    // A process may end between the listing and this read; its record then keeps the last values
    // seen.
    if (!ReadStat(pid, stat)) continue;
    // The start time is part of the key, so a reused pid gets a record of its own.
    auto [at, added] = seen_.try_emplace({pid, stat.started});
    Seen& seen = at->second;
    if (added) {
      seen.ticks_first = first ? stat.ticks : 0;
      seen.faults_first = first ? stat.faults : 0;
    }
    // A child seen before it runs its program shows its parent's first
    // environment, which may not name the root yet, and one in the midst of
    // starting its program shows none: asked again once its name changes, or
    // until it shows one.
    if (!seen.road && (!seen.decided || seen.name != stat.name)) {
      const std::string environment = ReadFile("/proc/" + std::to_string(pid) + "/environ", 1 << 16);
      // Entries in environ end with a NUL; including it keeps a root "/tmp/a" from matching
      // "/tmp/ab".
      seen.road = environment.find(root_entry_ + '\0') != std::string::npos;
      seen.decided = !environment.empty();
    }
    seen.name = stat.name;
    // Processes off the road keep a record, so their environment need not be read at every sample,
    // but their counts aren't followed.
    if (!seen.road) continue;
    seen.ticks_last = stat.ticks;
    seen.faults_last = stat.faults;
    seen.peak_mib = std::max(seen.peak_mib, PeakMib(pid));
  }
}

RoadUsage RoadWatch::Finish() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  // With the thread gone, this last sample picks up the ended job's final ticks from its zombie.
  Sample(false);
  RoadUsage usage;
  // Ticks become seconds here: at 100 ticks a second, 250 ticks are 2.5 s.
  const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::lock_guard lock(mutex_);
  for (const auto& [key, seen] : seen_) {
    if (!seen.road) continue;
    const double cpu = static_cast<double>(seen.ticks_last - seen.ticks_first) * tick;
    const bool stand_in = seen.name.rfind(kStandInProgram, 0) == 0;
    if (!stand_in) usage.cpu_seconds += cpu;
    // Before the first file, nothing is later.
    const bool after = first_file_seconds_ >= 0;
    // The counts are unsigned, and the min keeps the difference from wrapping below zero. With 400
    // ticks at the end and 150 at the first file, 250 are later.
    const std::uint64_t later_ticks = after ? seen.ticks_last - std::min(seen.ticks_last, seen.ticks_at_first_file) : 0;
    const std::uint64_t later_faults =
        after ? seen.faults_last - std::min(seen.faults_last, seen.faults_at_first_file) : 0;
    usage.processes.push_back({key.first, seen.name, key.first == job_, stand_in, seen.peak_mib, cpu,
                               static_cast<double>(seen.faults_last - seen.faults_first),
                               static_cast<double>(later_ticks) * tick, static_cast<double>(later_faults)});
  }
  usage.first_file_seconds = first_file_seconds_;
  return usage;
}

}  // namespace mainjob::bench
