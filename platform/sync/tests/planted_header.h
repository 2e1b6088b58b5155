// The first bytes of a named object as the store writes them, for names
// another local user plants in /dev/shm.
#pragma once

#include <string>
#include <vector>

namespace platform::testing {

// A whole header (magic, version, an event's type, key, a 64-byte payload
// after it, and the root's folder), 4096 bytes.
std::vector<char> planted_object_header(const std::string& key, const std::string& root);

}  // namespace platform::testing
