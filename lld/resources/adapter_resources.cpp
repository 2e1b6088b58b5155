// The adapter's resource table.
#include "lld/resources/xml_resources.h"

#include <array>
#include <cstddef>

namespace lld {

// Ties two byte arrays defined elsewhere to their numeric ids and turns an entry of such a table
// into UTF-16 text. The sizes are declared beside the arrays because an array of unknown bound has
// no sizeof here.
extern const std::uint8_t kScannerDescriptionBytes[];
extern const std::size_t kScannerDescriptionBytesSize;
extern const std::uint8_t kResultTemplateBytes[];
extern const std::size_t kResultTemplateBytesSize;

ResourceModule AdapterResources() {
  // Static because the returned span only points at this table and must stay valid after the call.
  static const std::array<XmlResource, 2> kResources{{
      {kSupportedSettingsResource, {kScannerDescriptionBytes, kScannerDescriptionBytesSize}},
      {kResultTemplateResource, {kResultTemplateBytes, kResultTemplateBytesSize}},
  }};
  return kResources;
}

std::optional<std::u16string> LoadXmlResource(ResourceModule module, int id) {
  constexpr std::uint16_t kUtf16ByteOrderMark = 0xFEFF;
  for (const XmlResource& resource : module) {
    if (resource.id != id) continue;
    std::span<const std::uint8_t> bytes = resource.bytes;
    // The size test comes first so both index reads stay in range. FF FE gives 0xFF | 0xFE00 =
    // 0xFEFF and passes.
    if (bytes.size() < 2 || (bytes[0] | (bytes[1] << 8)) != kUtf16ByteOrderMark) return std::nullopt;
    bytes = bytes.subspan(2);
    // An odd last byte is dropped.
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
      if (unit == u'\0') break;
      text.push_back(unit);
    }
    return text;
  }
  return std::nullopt;
}

}  // namespace lld
