// Choosing the current user's SID.
#include "platform/registry/user_sid.h"

#include <unistd.h>

#include <cstdlib>

namespace platform {

// Picks the SID that stands for the process's user. current_user_sid takes the environment's value
// only if is_well_formed_sid accepts it, and else builds one from the real uid. The check walks
// the dash-separated parts after "S-1-", so an empty part, as in "S-1-5-", fails.
bool is_well_formed_sid(std::string_view sid) {
  if (sid.size() > 184 || sid.substr(0, 4) != "S-1-") return false;
  std::string_view rest = sid.substr(4);
  std::size_t parts = 0;
  while (true) {
    std::size_t end = rest.find('-');
    std::string_view part = rest.substr(0, end);
    if (part.empty() || part.size() > 10) return false;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
    }
    ++parts;
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  return parts >= 1 && parts <= 16;
}

std::string current_user_sid() {
  if (const char* value = std::getenv(kUserSidEnvironmentVariable); value != nullptr && is_well_formed_sid(value)) {
    return value;
  }
  // Uid 1000 gives "S-1-5-21-1001-1002-1003-2000".
  return "S-1-5-21-1001-1002-1003-" + std::to_string(1000ul + static_cast<unsigned long>(::getuid()));
}

}  // namespace platform
