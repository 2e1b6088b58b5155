// Windows version profile, memory status and computer name.
#include "platform/process/system_info.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/base/bitness.h"
#include "platform/machine/machine_db.h"
#include "platform/machine/machine_root.h"
#include "platform/process/machine_settings.h"

namespace platform {

namespace {

// Describes the machine to programs from two kinds of source. The version profile and location
// come from the machine settings, with defaults for values that are missing or don't parse.
// Memory, processors and the computer name are read live from the host. parse_meminfo works on
// text alone, and memory_status adds the address-space figures of this process to its result.
constexpr const char* kVersionSetting = "WindowsVersion";
constexpr const char* kServicePackSetting = "WindowsServicePack";
constexpr const char* kIs64BitSetting = "Windows64Bit";
constexpr const char* kGeoIdSetting = "SystemGeoId";
constexpr std::uint32_t kDefaultGeoId = 244;

// User address space of a process on 64-bit Windows: 128 TiB less 128 KiB
// for a 64-bit program, 2 GiB less 128 KiB for a 32-bit one.
constexpr std::uint64_t kUserSpace64 = 0x7FFFFFFE0000ull;
constexpr std::uint64_t kUserSpace32 = 0x7FFE0000ull;

// Succeeds only when the whole text is one number that fits T. from_chars skips no blanks and
// stops at the first character it can't use, so "12a" leaves `end` short of the text's end and
// gives nullopt.
template <typename T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "10.0.19045" → major, minor, build; nullopt unless exactly three numbers.
std::optional<OsVersion> parse_version(std::string_view text) {
  std::vector<std::uint32_t> parts;
  std::size_t start = 0;
  // With `<=`, a trailing dot still yields an empty last part, which fails to parse: for "10.0."
  // the third round starts at 5, the text's size. After a proper last part, start is size + 1 and
  // the loop ends.
  while (start <= text.size()) {
    std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) dot = text.size();
    std::optional<std::uint32_t> part = parse_number<std::uint32_t>(text.substr(start, dot - start));
    if (!part) return std::nullopt;
    parts.push_back(*part);
    start = dot + 1;
  }
  if (parts.size() != 3) return std::nullopt;
  OsVersion version;
  version.major = parts[0];
  version.minor = parts[1];
  version.build = parts[2];
  return version;
}

// Reads to the end of the stream instead of asking for a size, since /proc files report a size of
// 0. A file that can't be opened gives an empty string.
std::string read_file(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A "Name:   1234 kB" line of a /proc file, in bytes.
std::optional<std::uint64_t> kilobytes_field(std::string_view text, std::string_view name, bool& malformed) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // The length test comes first so that line[name.size()] stays in range. Requiring the colon
    // there keeps a name from matching a longer one that begins with it.
    if (line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != ':') continue;
    std::string_view rest = line.substr(name.size() + 1);
    // On a line with nothing but blanks the search returns npos; min() turns that into the whole
    // length, leaving an empty text that fails to parse.
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    std::size_t digits = rest.find_first_not_of("0123456789");
    std::optional<std::uint64_t> kb = parse_number<std::uint64_t>(rest.substr(0, digits));
    // The limit keeps the shift by 10 below from losing high bits. `malformed` is only set here
    // and not cleared, so a caller can pass one flag through several lookups and test it once; a
    // missing field leaves it alone.
    if (!kb || *kb > (UINT64_MAX >> 10)) {
      malformed = true;
      return std::nullopt;
    }
    return *kb << 10;
  }
  return std::nullopt;
}

}  // namespace

OsVersion os_version(MachineDb& db) {
  OsVersion version;
  if (std::optional<std::string> text = read_machine_setting(db, kVersionSetting)) {
    // Text that doesn't parse keeps the default numbers of OsVersion. This assignment replaces the
    // whole struct, so the service pack and bitness must be filled in after it.
    if (std::optional<OsVersion> parsed = parse_version(*text)) version = *parsed;
  }
  version.service_pack = read_machine_setting(db, kServicePackSetting).value_or("");
  version.is_64bit = read_machine_setting(db, kIs64BitSetting).value_or("1") != "0";
  return version;
}

OsVersion os_version() {
  MachineDb db(MachineRoot::current());
  return os_version(db);
}

void set_os_version(MachineDb& db, const OsVersion& version) {
  // The three settings form one profile, so they are written in one transaction ended by commit().
  DbTransaction transaction(db);
  write_machine_setting(db, kVersionSetting,
                        std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                            std::to_string(version.build));
  write_machine_setting(db, kServicePackSetting, version.service_pack);
  write_machine_setting(db, kIs64BitSetting, version.is_64bit ? "1" : "0");
  transaction.commit();
}

std::uint32_t system_geo_id(MachineDb& db) {
  std::optional<std::string> text = read_machine_setting(db, kGeoIdSetting);
  std::optional<std::uint32_t> value = text ? parse_number<std::uint32_t>(*text) : std::nullopt;
  return value.value_or(kDefaultGeoId);
}

std::uint32_t system_geo_id() {
  MachineDb db(MachineRoot::current());
  return system_geo_id(db);
}

void set_system_geo_id(MachineDb& db, std::uint32_t geo_id) {
  write_machine_setting(db, kGeoIdSetting, std::to_string(geo_id));
}

// Opens the machine database on each call; code that already holds one can use
// os_version(db).is_64bit.
bool is_64bit_windows() { return os_version().is_64bit; }

std::optional<MemoryStatus> parse_meminfo(std::string_view text) {
  bool malformed = false;
  std::optional<std::uint64_t> total = kilobytes_field(text, "MemTotal", malformed);
  std::optional<std::uint64_t> available = kilobytes_field(text, "MemAvailable", malformed);
  // Stands in when the kernel reports no MemAvailable. A malformed MemAvailable also gets here,
  // but the flag still fails the whole parse below.
  if (!available) available = kilobytes_field(text, "MemFree", malformed);
  std::uint64_t swap_total = kilobytes_field(text, "SwapTotal", malformed).value_or(0);
  std::uint64_t swap_free = kilobytes_field(text, "SwapFree", malformed).value_or(0);
  // A total of zero must be refused here because the load below divides by it.
  if (malformed || !total || *total == 0) return std::nullopt;

  MemoryStatus status;
  status.total_phys = *total;
  // Capped at the total so that the unsigned subtraction for the load can't wrap.
  status.avail_phys = std::min(available.value_or(0), *total);
  // The page file figures are the commit limit: memory plus swap.
  status.total_page_file = *total + swap_total;
  status.avail_page_file = status.avail_phys + std::min(swap_free, swap_total);
  // Multiplies before dividing, as the integer quotient alone would be 0 for a partial load. With
  // 8000 kB in total and 6000 kB available, 2000 * 100 / 8000 gives 25; fractions are dropped.
  status.memory_load = static_cast<std::uint32_t>((status.total_phys - status.avail_phys) * 100 / status.total_phys);
  return status;
}

std::optional<MemoryStatus> memory_status() {
  std::optional<MemoryStatus> status = parse_meminfo(read_file("/proc/meminfo"));
  if (!status) return std::nullopt;
  std::uint64_t space = process_bitness() == Bitness::X86 ? kUserSpace32 : kUserSpace64;
  bool malformed = false;
  std::uint64_t used = kilobytes_field(read_file("/proc/self/status"), "VmSize", malformed).value_or(0);
  status->total_virtual = space;
  // More can be mapped than the reported space holds, for instance when the 2 GiB limit applies;
  // the result is then 0 instead of a wrapped number.
  status->avail_virtual = used < space ? space - used : 0;
  status->avail_extended_virtual = 0;
  return status;
}

std::uint64_t process_affinity_mask() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  std::uint64_t mask = 0;
  for (int cpu = 0; cpu < 64; ++cpu) {
    if (CPU_ISSET(cpu, &set)) mask |= std::uint64_t{1} << cpu;
  }
  // A thread allowed only on CPUs 64 and up would give an empty mask; CPU 0 is reported then, as
  // when the call fails.
  return mask != 0 ? mask : 1;
}

std::string computer_name() {
  char host[256] = {};
  // The length passed leaves the last byte of the zeroed buffer untouched, so even a truncated
  // name is terminated.
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "DUNE9X-PC";
  std::string name(host);
  // The domain is cut off before the length limit applies: "buildserver-west.lan" becomes
  // "buildserver-west", then "BUILDSERVER-WES".
  name = name.substr(0, name.find('.'));
  name = name.substr(0, 15);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace platform
