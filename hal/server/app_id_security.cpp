// Self-relative security descriptors for the AppID.
#include "hal/server/app_id_security.h"

#include "platform/security/security_descriptor.h"

namespace hal {

// Forwards to the platform's security helpers and passes on their nullopt; the single ACE is the
// same whichever user owns the descriptor.
std::optional<std::vector<std::uint8_t>> sid_bytes(std::string_view sid) { return platform::sid_bytes(sid); }

std::optional<std::vector<std::uint8_t>> app_id_permission(std::string_view user_sid) {
  const platform::AllowedAce everyone[] = {{"S-1-1-0", platform::kComRightsExecute}};
  return platform::self_relative_descriptor(user_sid, everyone);
}

}  // namespace hal
