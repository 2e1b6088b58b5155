// The lines of the "Debug Start" block.
#include "oemdriver/debuglog/debug_start.h"

#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "oemdriver/system/processor.h"
#include "platform/clock/clock.h"
#include "platform/process/system_info.h"
#include "platform/text/format_text.h"

namespace oem {

namespace {

using platform::format_text;

// When the memory status can't be had, a default MemoryStatus is printed, so the block keeps its
// lines. A major version of 4 or less selects the 32-bit form; that includes the 0 DebugStartBlock
// falls back to when the version query throws.
void AddMemoryLines(std::vector<std::string>& lines, std::uint32_t os_major) {
  std::optional<platform::MemoryStatus> status = platform::memory_status();
  platform::MemoryStatus m = status.value_or(platform::MemoryStatus{});
  if (os_major > 4) {
    lines.push_back(format_text("MemoryStatus.dwMemoryLoad : %u", m.memory_load));
    lines.push_back(format_text("MemoryStatus.ullTotalPhys : %I64u", static_cast<unsigned long long>(m.total_phys)));
    lines.push_back(format_text("MemoryStatus.ullAvailPhys : %I64u", static_cast<unsigned long long>(m.avail_phys)));
    lines.push_back(format_text("MemoryStatus.ullTotalPageFile : %I64u", static_cast<unsigned long long>(m.total_page_file)));
    lines.push_back(format_text("MemoryStatus.ullAvailPageFile : %I64u", static_cast<unsigned long long>(m.avail_page_file)));
    lines.push_back(format_text("MemoryStatus.ullTotalVirtual : %I64u", static_cast<unsigned long long>(m.total_virtual)));
    lines.push_back(format_text("MemoryStatus.ullAvailVirtual : %I64u", static_cast<unsigned long long>(m.avail_virtual)));
    lines.push_back(format_text("MemoryStatus.ullAvailExtendedVirtual : %I64u",
                                static_cast<unsigned long long>(m.avail_extended_virtual)));
  } else {
    // Keeps the low 32 bits only, so larger amounts wrap: 5 GiB (0x140000000) is printed as
    // 1073741824.
    auto low = [](std::uint64_t v) { return static_cast<unsigned>(v); };
    lines.push_back(format_text("MemoryStatus.dwMemoryLoad : %u", m.memory_load));
    lines.push_back(format_text("MemoryStatus.dwTotalPhys : %u", low(m.total_phys)));
    lines.push_back(format_text("MemoryStatus.dwAvailPhys : %u", low(m.avail_phys)));
    lines.push_back(format_text("MemoryStatus.dwTotalPageFile : %u", low(m.total_page_file)));
    lines.push_back(format_text("MemoryStatus.dwAvailPageFile : %u", low(m.avail_page_file)));
    lines.push_back(format_text("MemoryStatus.dwTotalVirtual : %u", low(m.total_virtual)));
    lines.push_back(format_text("MemoryStatus.dwAvailVirtual : %u", low(m.avail_virtual)));
  }
}

void AddProcessorLines(std::vector<std::string>& lines, double cpu_mhz) {
  std::uint32_t regs[4];
  ProcessorIdentification(0x80000000u, regs);
  // Leaf 0x80000000 returns the highest extended leaf in regs[0]. The name string starts at leaf
  // 0x80000002, so a processor that stops before it gets no name line.
  if (regs[0] > 0x80000001u) {
    // Three leaves of 16 bytes fill 48 bytes; the 49th stays zero and ends the string for %s.
    char brand[49] = {};
    for (std::uint32_t leaf = 0; leaf < 3; ++leaf) {
      ProcessorIdentification(0x80000002u + leaf, regs);
      std::memcpy(brand + leaf * 16, regs, 16);
    }
    lines.push_back(format_text("CPU Name String : %s", brand));
  }
  // Only the base four-bit fields are printed, without the extended family and model bits: 0x906EA
  // gives family 6, model 14, stepping 10.
  ProcessorIdentification(1, regs);
  lines.push_back(format_text("CPU Family %d Model %d Stepping %d", static_cast<int>((regs[0] >> 8) & 0xF),
                              static_cast<int>((regs[0] >> 4) & 0xF), static_cast<int>(regs[0] & 0xF)));
  cpu_set_t mask;
  int count = 0;
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
    // Counts only processors 0 to 7 that the calling thread may run on, so 16 allowed processors
    // print as 8 and a failed query as 0. OpenDebugLog calls this after MeasureCpuFrequency has
    // put the affinity back; under the pinning the count would be at most 1.
    for (int cpu = 0; cpu < 8; ++cpu) count += CPU_ISSET(cpu, &mask) ? 1 : 0;
  }
  lines.push_back(format_text("CPU Count : %d", count));
  lines.push_back(format_text("CPU Frequency : %.3f Mhz", cpu_mhz));
}

}  // namespace

// Only builds the text; OpenDebugLog writes each line at level 1. With a debug level of 0 the
// frequency may still be an unmeasured 0, but those lines are then dropped.
std::vector<std::string> DebugStartBlock(double cpu_mhz) {
  std::vector<std::string> lines;
  lines.emplace_back("============Debug Start==========");
  platform::SystemTime now = platform::local_time();
  lines.push_back(format_text("Date : %d/%d/%d %02d:%02d:%02d", now.year, now.month, now.day, now.hour, now.minute,
                              now.second));
  lines.push_back(format_text("Process ID : %x", static_cast<unsigned>(::getpid())));
  platform::OsVersion version;
  try {
    version = platform::os_version();
  } catch (...) {
    version = platform::OsVersion{0, 0, 0, "", true};
  }
  lines.push_back(format_text("Windows : Version %d.%d build %d %s", static_cast<int>(version.major),
                              static_cast<int>(version.minor), static_cast<int>(version.build),
                              version.service_pack.c_str()));
  AddMemoryLines(lines, version.major);
  AddProcessorLines(lines, cpu_mhz);
  return lines;
}

}  // namespace oem
