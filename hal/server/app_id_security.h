// The launch and access permission of a service-registered AppID: a
// self-relative security descriptor owned by the registering user, whose
// one ACE lets Everyone launch and call the server (the scanner serves
// every local user).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace hal {

// The binary form of a SID string ("S-1-5-21-…"); nullopt when malformed.
std::optional<std::vector<std::uint8_t>> sid_bytes(std::string_view sid);

// Owner and group `user_sid`; a DACL of one access-allowed ACE, mask 1
// (execute), for S-1-1-0. nullopt when `user_sid` is malformed.
std::optional<std::vector<std::uint8_t>> app_id_permission(std::string_view user_sid);

}  // namespace hal
