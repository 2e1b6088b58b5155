// The cores a job may use: its CPU affinity and its cgroup's CPU quota,
// not the machine's core count (a job confined to one core that runs a
// worker a machine core only holds more sides in memory, no faster).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace mainjob {

// The cores a cgroup v2 "cpu.max" file's text ("QUOTA PERIOD") allows,
// rounded up, at least one; nullopt for no limit ("max ...") or text that
// is no quota.
std::optional<unsigned> CpuMaxCores(std::string_view cpu_max);

// The smallest quota on the way from the process's cgroup v2 (the "0::"
// line of `proc_self_cgroup`, the text of /proc/self/cgroup) up to the
// hierarchy mounted at `mount`; nullopt when none sets one.
std::optional<unsigned> CgroupCores(std::string_view proc_self_cgroup,
                                    const std::filesystem::path& mount = "/sys/fs/cgroup");

// The cores of this thread's affinity mask, within this process's cgroup
// quota; at least one.
unsigned UsableCores();

}  // namespace mainjob
