// Self-relative security descriptors.
#include "platform/security/security_descriptor.h"

#include <algorithm>
#include <charconv>

#include "platform/registry/user_sid.h"

namespace platform {

namespace {

// Builds the binary forms of SIDs and security descriptors in byte vectors.
// self_relative_descriptor first converts every SID with sid_bytes, which gives it the sizes, then
// lays out header, owner, group and DACL one after another and fills them in by offset. put16 and
// put32 write little-endian into space that must already exist.
constexpr std::size_t kDescriptorHeader = 20;
constexpr std::uint16_t kSelfRelativeWithDacl = 0x8004;  // SE_SELF_RELATIVE | SE_DACL_PRESENT

void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> sid_bytes(std::string_view sid) {
  if (!is_well_formed_sid(sid)) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  // Parsing starts at the revision, so "S-1-5-32-544" gives the numbers 1, 5, 32 and 544.
  std::size_t at = 2;  // after "S-"
  while (at <= sid.size()) {
    std::size_t end = sid.find('-', at);
    if (end == std::string_view::npos) end = sid.size();
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(sid.data() + at, sid.data() + end, n);
    // The digits must reach exactly to the next dash or the end.
    if (ec != std::errc() || ptr != sid.data() + end) return std::nullopt;
    numbers.push_back(n);
    // After the last part this is one past the size, which ends the loop.
    at = end + 1;
  }
  // Revision 1, an authority below 2^48, up to 15 sub-authorities of 32 bits.
  if (numbers.size() < 2 || numbers[0] != 1 || numbers[1] >= (std::uint64_t{1} << 48) || numbers.size() - 2 > 15)
    return std::nullopt;
  // Eight bytes for revision, count and authority, then four per sub-authority: "S-1-5-32-544"
  // takes 16.
  std::vector<std::uint8_t> out(8 + 4 * (numbers.size() - 2));
  out[0] = 1;
  out[1] = static_cast<std::uint8_t>(numbers.size() - 2);
  // The authority is stored high byte first, unlike the sub-authorities: authority 5 puts the 5 in
  // byte 7.
  for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<std::uint8_t>(numbers[1] >> (8 * (5 - i)));
  for (std::size_t i = 2; i < numbers.size(); ++i) {
    // Ten digits pass the form check but may exceed 32 bits, as 4294967296 does.
    if (numbers[i] > 0xFFFFFFFFu) return std::nullopt;
    put32(out, 8 + 4 * (i - 2), static_cast<std::uint32_t>(numbers[i]));
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> self_relative_descriptor(std::string_view owner_sid,
                                                                  std::span<const AllowedAce> aces) {
  std::optional<std::vector<std::uint8_t>> owner = sid_bytes(owner_sid);
  if (!owner) return std::nullopt;
  std::vector<std::vector<std::uint8_t>> trustees;
  // The ACL's own header; each ACE adds 8 bytes for its header and mask, plus its SID.
  std::size_t acl_size = 8;
  for (const AllowedAce& ace : aces) {
    std::optional<std::vector<std::uint8_t>> trustee = sid_bytes(ace.sid);
    if (!trustee) return std::nullopt;
    acl_size += 8 + trustee->size();
    trustees.push_back(std::move(*trustee));
  }
  // With a 16-byte owner the group starts at 36 and the DACL at 52. One ACE for "S-1-1-0", a
  // 12-byte SID, makes the ACL 28 bytes and the whole descriptor 80.
  const std::size_t owner_at = kDescriptorHeader;
  const std::size_t group_at = owner_at + owner->size();
  const std::size_t dacl_at = group_at + owner->size();
  std::vector<std::uint8_t> out(dacl_at + acl_size, 0);
  out[0] = 1;  // revision
  put16(out, 2, kSelfRelativeWithDacl);
  put32(out, 4, static_cast<std::uint32_t>(owner_at));
  put32(out, 8, static_cast<std::uint32_t>(group_at));
  put32(out, 12, 0);  // no SACL
  put32(out, 16, static_cast<std::uint32_t>(dacl_at));
  std::copy(owner->begin(), owner->end(), out.begin() + owner_at);
  // The group is a second copy of the owner's SID, with its own offset in the header.
  std::copy(owner->begin(), owner->end(), out.begin() + group_at);
  out[dacl_at] = 2;  // ACL revision
  put16(out, dacl_at + 2, static_cast<std::uint16_t>(acl_size));
  put16(out, dacl_at + 4, static_cast<std::uint16_t>(aces.size()));
  std::size_t ace_at = dacl_at + 8;
  for (std::size_t i = 0; i < aces.size(); ++i) {
    const std::size_t ace_size = 8 + trustees[i].size();
    out[ace_at] = 0;  // ACCESS_ALLOWED_ACE_TYPE
    out[ace_at + 1] = 0;
    put16(out, ace_at + 2, static_cast<std::uint16_t>(ace_size));
    put32(out, ace_at + 4, aces[i].mask);
    std::copy(trustees[i].begin(), trustees[i].end(), out.begin() + ace_at + 8);
    // The next ACE follows directly, so this must advance by the same size that was written into
    // the ACE.
    ace_at += ace_size;
  }
  return out;
}

}  // namespace platform
