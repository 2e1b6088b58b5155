// The job's own share of the machine's cores.
#include "client/usable_cores.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <thread>

namespace mainjob {

namespace {

namespace fs = std::filesystem;

// The whole text must be decimal digits: a sign, a space, trailing characters or a value beyond 64
// bits gives nullopt. This is also how "max" comes to mean no limit.
std::optional<std::uint64_t> Number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Nullopt means the file could not be opened; an empty file gives an empty string. Reading to the
// end needs no file size, which /proc files report as 0.
std::optional<std::string> FileText(const fs::path& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The process's path in the v2 hierarchy ("0::/a/b"), relative; nullopt
// without one, or when it lies outside this namespace's view ("/../..").
std::optional<fs::path> CgroupPath(std::string_view proc_self_cgroup) {
  std::istringstream lines{std::string(proc_self_cgroup)};
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("0::/", 0) != 0) continue;
    // Dropping "0::/" leaves a relative path; an absolute one would replace `mount` when joined to
    // it.
    const fs::path path = fs::path(line.substr(4)).lexically_normal();
    for (const fs::path& part : path) {
      if (part == "..") return std::nullopt;
    }
    return path;
  }
  return std::nullopt;
}

}  // namespace

std::optional<unsigned> CpuMaxCores(std::string_view cpu_max) {
  while (!cpu_max.empty() && (cpu_max.back() == '\n' || cpu_max.back() == ' ')) cpu_max.remove_suffix(1);
  const std::size_t space = cpu_max.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint64_t> quota = Number(cpu_max.substr(0, space));
  const std::optional<std::uint64_t> period = Number(cpu_max.substr(space + 1));
  if (!quota || !period || *period == 0) return std::nullopt;
  // Rounds up without adding to the quota first, which could overflow: 150000 over 100000 is 1
  // plus 1 for the remainder.
  const std::uint64_t cores = *quota / *period + (*quota % *period != 0);
  // A quota of 0 still gives one core, and a huge one cannot wrap in the narrower type.
  return static_cast<unsigned>(std::clamp<std::uint64_t>(cores, 1, std::numeric_limits<unsigned>::max()));
}

std::optional<unsigned> CgroupCores(std::string_view proc_self_cgroup, const fs::path& mount) {
  const std::optional<fs::path> own = CgroupPath(proc_self_cgroup);
  if (!own) return std::nullopt;
  // A quota on a parent (a container's, a slice's) binds its children too.
  std::optional<unsigned> least;
  // For "a/b" this reads "a/b", "a", then the mount's own folder as the empty path; the stop test
  // comes after the read so that the last is included.
  for (fs::path at = *own;; at = at.parent_path()) {
    if (const std::optional<std::string> text = FileText(mount / at / "cpu.max")) {
      if (const std::optional<unsigned> cores = CpuMaxCores(*text)) least = std::min(least.value_or(*cores), *cores);
    }
    if (at.empty() || at == at.parent_path()) break;
  }
  return least;
}

unsigned UsableCores() {
  unsigned cores = std::thread::hardware_concurrency();
  cpu_set_t set;
  CPU_ZERO(&set);
  // If the call fails, the hardware count stands.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
  if (const std::optional<std::string> text = FileText("/proc/self/cgroup")) {
    if (const std::optional<unsigned> quota = CgroupCores(*text)) cores = std::min(cores, *quota);
  }
  // hardware_concurrency may return 0 when the count is unknown.
  return std::max(cores, 1u);
}

}  // namespace mainjob
