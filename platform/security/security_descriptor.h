// Security descriptors in their binary self-relative form, as COM keeps an
// AppID's launch and access permission in the registry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace platform {

// COM_RIGHTS_EXECUTE: launch, activate and call.
inline constexpr std::uint32_t kComRightsExecute = 1;

// The binary form of a SID string ("S-1-5-21-…"); nullopt when malformed.
std::optional<std::vector<std::uint8_t>> sid_bytes(std::string_view sid);

struct AllowedAce {
  std::string_view sid;
  std::uint32_t mask = 0;
};

// Owner and group `owner_sid`, no SACL, a DACL (revision 2) of one
// access-allowed ACE per entry in order; nullopt when a SID is malformed.
std::optional<std::vector<std::uint8_t>> self_relative_descriptor(std::string_view owner_sid,
                                                                  std::span<const AllowedAce> aces);

}  // namespace platform
