// Scanner enumeration.
#include "lld/plugin/scanner_enum.h"

#include "common/util/format.h"

namespace lld {

// Filters the device paths that an index-driven source yields down to one vendor and product.
// FindScanners asks for index 0 upwards and passes each path through Matches, so Paths reflects
// only the latest run.
CScannerEnum::CScannerEnum(std::uint32_t vendorId, std::uint32_t productId, InterfaceSource source)
    : m_dwVendorId(vendorId), m_dwProductId(productId), m_Source(std::move(source)) {}

bool CScannerEnum::Matches(const std::string& path) const {
  if (m_dwVendorId == 0xFFFF) return false;
  std::string vendor, product;
  common::FormatStringC(vendor, "vid_%04x", m_dwVendorId);
  if (path.find(vendor) == std::string::npos) return false;
  if (m_dwProductId == 0xFFFF) return true;
  // Padded to four digits: 0x4DD is searched as "pid_04dd". The search is case-sensitive, so
  // "PID_04DD" would not match.
  common::FormatStringC(product, "pid_%04x", m_dwProductId);
  return path.find(product) != std::string::npos;
}

bool CScannerEnum::FindScanners() {
  m_Paths.clear();
  for (std::size_t index = 0;; ++index) {
    // An empty source ends the enumeration at once, since calling an empty std::function throws.
    std::optional<std::string> path = m_Source ? m_Source(index) : std::nullopt;
    if (!path) break;
    if (Matches(*path)) {
      KES_LOG_INFO("Device %s recognized, adding to list", path->c_str());
      m_Paths.push_back(*path);
    } else {
      KES_LOG_INFO("Device %s not recognized, skipping", path->c_str());
    }
  }
  KES_LOG_INFO("FindScanners Exit [%s]", m_Paths.empty() ? "FALSE" : "TRUE");
  return !m_Paths.empty();
}

}  // namespace lld
