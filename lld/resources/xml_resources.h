// The adapter's XML resources: texts compiled into the module, found by
// numeric id, each stored as UTF-16LE after a byte-order mark.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lld {

struct XmlResource {
  int id;
  std::span<const std::uint8_t> bytes;
};

// A module's resource table, searched by id.
using ResourceModule = std::span<const XmlResource>;

// Resource ids of the adapter.
inline constexpr int kSupportedSettingsResource = 110;
inline constexpr int kResultTemplateResource = 120;

// This adapter's own resources.
ResourceModule AdapterResources();

// The text of a resource: it must begin with the byte-order mark FF FE and
// ends at its first NUL or at its end. Nullopt when absent or without the mark.
std::optional<std::u16string> LoadXmlResource(ResourceModule module, int id);

}  // namespace lld
