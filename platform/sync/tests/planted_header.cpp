// Object headers for planted names, at the store's fixed offsets.
#include "platform/sync/tests/planted_header.h"

#include <cstdint>
#include <cstring>

namespace platform::testing {

// Fills a zeroed 4096-byte block field by field at literal offsets, in the host's byte order.
// Lengths are not checked here: the key must fit the 1200 bytes from offset 32, the root the 2860
// from 1236.
std::vector<char> planted_object_header(const std::string& key, const std::string& root) {
  std::vector<char> bytes(4096, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); };
  auto put64 = [&](std::size_t at, std::uint64_t v) { std::memcpy(bytes.data() + at, &v, 8); };
  put32(0, 0x4F4B3944);
  put32(4, 1);
  put32(8, 1);
  put32(12, static_cast<std::uint32_t>(key.size()));
  put64(16, 2048);
  put64(24, 64);
  std::memcpy(bytes.data() + 32, key.data(), key.size());
  // The root's length lies at 1232, its text at 1236.
  put32(32 + 1200, static_cast<std::uint32_t>(root.size()));
  std::memcpy(bytes.data() + 32 + 1200 + 4, root.data(), root.size());
  return bytes;
}

}  // namespace platform::testing
