// The name tables of service states and start types.
#include "install/sysutil/service_names.h"

#include <array>

#include "common/util/format.h"

namespace sysutil {

namespace {

// Turns a numeric state or start type into log text: the value picks a printf pattern from a
// table, and that pattern prints the value again as eight hex digits. An entry's position is its
// number, so entries can't be reordered; the null in the state table fills slot 0, which names no
// state.
constexpr std::array<const char*, 8> kStatePatterns = {
    nullptr,
    "SERVICE_STOPPED %08X",
    "SERVICE_START_PENDING %08X",
    "SERVICE_STOP_PENDING %08X",
    "SERVICE_RUNNING %08X",
    "SERVICE_CONTINUE_PENDING %08X",
    "SERVICE_PAUSE_PENDING %08X",
    "SERVICE_PAUSED %08X",
};

constexpr std::array<const char*, 5> kStartTypePatterns = {
    "SERVICE_BOOT_START %08X", "SERVICE_SYSTEM_START %08X", "SERVICE_AUTO_START %08X",
    "SERVICE_DEMAND_START %08X", "SERVICE_DISABLED %08X",
};

template <std::size_t N>
std::string name_from(const std::array<const char*, N>& patterns, std::uint32_t value) {
  // The bound is tested before the index: start type 5 falls outside its table, state 0 hits the
  // null, and both give "Undefine".
  const char* pattern = value < N && patterns[value] != nullptr ? patterns[value] : "Undefine %08X";
  std::string out;
  return common::FormatStringC(out, pattern, value);
}

}  // namespace

std::string ServiceStateName(std::uint32_t state) { return name_from(kStatePatterns, state); }
std::string ServiceStartTypeName(std::uint32_t start_type) { return name_from(kStartTypePatterns, start_type); }

}  // namespace sysutil
