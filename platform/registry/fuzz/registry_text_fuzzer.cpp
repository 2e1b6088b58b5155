// Arbitrary bytes as key paths, value names and stored string values: every
// input gets an answer, and what decodes re-encodes to an equal decoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry_path.h"
#include "platform/registry/registry_value_codec.h"

// Gives the same bytes to the key path, value name and stored string functions, and aborts when an
// accepted input breaks a rule. Refusing an input is a valid answer, so only successful results
// are checked further. The round trips compare decoded values, not the encoded bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace platform;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::span<const std::uint8_t> bytes(data, size);

  std::vector<std::string> components;
  if (split_key_path(text, components) == kErrorSuccess) {
    for (const std::string& c : components) {
      // Length is measured in UTF-16 units, so the byte count of a component may be larger than
      // the limit.
      if (c.empty() || c.find('\\') != std::string::npos || utf16_units(c) > kMaxKeyNameChars) std::abort();
    }
    // Run only on components that passed the split; nothing is asserted about the outcome.
    redirect_for_view(RegistryHive::Machine, components, Bitness::X86);
    redirect_for_view(RegistryHive::Users, components, Bitness::X86);
  }
  check_value_name(text);

  std::string decoded;
  if (decode_reg_string(bytes, decoded) == kErrorSuccess) {
    std::vector<std::uint8_t> again;
    std::string twice;
    if (encode_reg_string(decoded, again) != kErrorSuccess) std::abort();
    if (decode_reg_string(again, twice) != kErrorSuccess || twice != decoded) std::abort();
  }
  std::vector<std::string> list;
  if (decode_reg_multi_string(bytes, list) == kErrorSuccess) {
    std::vector<std::uint8_t> again;
    std::vector<std::string> twice;
    // A list that was decoded must always be encodable again, so a refusal here is a failure too.
    if (encode_reg_multi_string(list, again) != kErrorSuccess) std::abort();
    if (decode_reg_multi_string(again, twice) != kErrorSuccess || twice != list) std::abort();
  }
  return 0;
}
