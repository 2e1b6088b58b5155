// The product's identity as its installer registers it, shared by the
// package's maker, its custom actions, the settings pages and the tools
// that set up and play an installation.
#pragma once

#include <string>
#include <string_view>

namespace product {

inline constexpr const char* kProductCode = "{7D3A51C2-9E40-4B8F-A6D1-2C5E8F0B9A13}";
// The version this build carries; a later build that replaces an installed
// one may carry a higher one.
inline constexpr const char* kProductVersion = "2.0.5";

// Where the installer registers an installed product (HKLM, 32-bit view),
// one key per product code.
inline constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The Uninstall key of one product code.
inline std::string UninstallKeyOf(std::string_view productCode) {
  return std::string(kUninstallKey) + "\\" + std::string(productCode);
}

}  // namespace product
