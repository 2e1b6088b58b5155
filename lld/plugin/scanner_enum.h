// CScannerEnum: the attached scanners of one USB vendor and product among the
// present still-image interfaces, as device interface paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/logging/log_client.h"
#include "lld/plugin/still_image_interfaces.h"

namespace lld {

class CScannerEnum {
  DUNE9X_LOGGING_BLOCK("Scanner Enumerator")

  // A vendor id of 0xFFFF matches nothing; a product id of 0xFFFF any
  // product of the vendor.
  CScannerEnum(std::uint32_t vendorId, std::uint32_t productId, InterfaceSource source = StillImageInterfacePath);
  virtual ~CScannerEnum() = default;

  // Replaces the list with the matching paths in enumeration order, which
  // ends at the first index without a path. True when one was found.
  bool FindScanners();
  const std::vector<std::string>& Paths() const { return m_Paths; }
  // "vid_xxxx" and "pid_xxxx" (lower-case hexadecimal) anywhere in the path.
  bool Matches(const std::string& path) const;

 private:
  std::vector<std::string> m_Paths;
  std::uint32_t m_dwVendorId;
  std::uint32_t m_dwProductId;
  InterfaceSource m_Source;
};

}  // namespace lld
