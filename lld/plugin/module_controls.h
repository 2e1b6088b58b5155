// The module-level texts: the device list, the namespace list and the
// schema resources of the namespaces.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lld {

inline constexpr std::uint32_t kScannerVendorId = 0xE7A2;
inline constexpr std::uint32_t kScannerProductId = 0x04DD;

// <DeviceList ScannerModel="DUNE9X"> CR LF, per path a tab, a DeviceID with
// its number and the path in CDATA, CR LF; then </DeviceList>. A path that
// would end its CDATA section early is split over two sections.
std::string DeviceListXml(const std::vector<std::string>& paths);
std::string NamespaceListXml();
// The schema resource of a namespace URI (exact match), or nullopt.
std::optional<int> SchemaResourceOf(const std::string& namespaceUri);

}  // namespace lld
