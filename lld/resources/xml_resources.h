// The adapter's XML resources: texts compiled into the module, found by
// numeric id, each stored as UTF-16LE after a byte-order mark.
#pragma once

#include <cstdint>
#include <span>

namespace lld {

struct XmlResource {
  int id;
  std::span<const std::uint8_t> bytes;
};

// A module's resource table, searched by id.
using ResourceModule = std::span<const XmlResource>;

// Resource ids of the adapter.
inline constexpr int kSupportedSettingsResource = 110;

// This adapter's own resources.
ResourceModule AdapterResources();

}  // namespace lld
