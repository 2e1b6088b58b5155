// Facts about the simulated machine that programs log at start-up: the
// Windows version profile, memory status and computer name (the user name is
// current_user_name() of the known folders).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class MachineDb;

// The Windows the machine presents, a fixed profile from the machine
// settings (never the host's kernel version).
struct OsVersion {
  std::uint32_t major = 10;
  std::uint32_t minor = 0;
  std::uint32_t build = 19045;
  std::string service_pack;  // "" when none
  bool is_64bit = true;      // 64-bit Windows, whatever the program's own bitness
};

OsVersion os_version(MachineDb& db);
// The profile of the machine of DUNE9X_ROOT.
OsVersion os_version();
// Stores a profile for the machine (tests, the machine set-up tool).
void set_os_version(MachineDb& db, const OsVersion& version);

// Whether the machine runs 64-bit Windows (from the profile).
bool is_64bit_windows();

// The extended memory status, in bytes; the load is a percentage of
// physical memory in use.
struct MemoryStatus {
  std::uint32_t memory_load = 0;
  std::uint64_t total_phys = 0;
  std::uint64_t avail_phys = 0;
  std::uint64_t total_page_file = 0;
  std::uint64_t avail_page_file = 0;
  std::uint64_t total_virtual = 0;
  std::uint64_t avail_virtual = 0;
  std::uint64_t avail_extended_virtual = 0;
};

// Memory status from /proc/meminfo and this process's address space.
std::optional<MemoryStatus> memory_status();
// The physical and page-file part from /proc/meminfo text; nullopt when
// MemTotal is missing or a number is malformed.
std::optional<MemoryStatus> parse_meminfo(std::string_view text);

// The geographical location of the system's default locale (a GEOID: 244
// the United States, 94 Germany); a machine setting, 244 until set.
std::uint32_t system_geo_id(MachineDb& db);
std::uint32_t system_geo_id();
void set_system_geo_id(MachineDb& db, std::uint32_t geo_id);

// The processors this process may run on, one bit each (CPUs 0-63), as the
// calling thread sees them (threads inherit the mask they are started with).
std::uint64_t process_affinity_mask();

// The machine's name as Windows shows it: upper case, at most 15 characters.
std::string computer_name();

}  // namespace platform
