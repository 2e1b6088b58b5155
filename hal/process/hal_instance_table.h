// The ten HAL instances: per instance digit the coclass a per-device copy
// of the HAL program serves and its AppID, with the module's identity strings.
#pragma once

#include <array>
#include <string_view>

#include "platform/com/guid.h"

namespace hal {

struct HalInstance {
  std::string_view coclass;  // "MRVHALDUNE9X_0"
  platform::CLSID clsid;
  platform::GUID appid;
};

extern const std::array<HalInstance, 10> HalInstanceTable;

// The LIBID of the HAL's type library (TLB_ID).
inline constexpr platform::GUID kHalTypeLibrary = platform::guid("{85D6A8F3-8B79-46B6-AEF0-0AA96B9A6C77}");
// The HAL component category (MRV_HAL_CATEGORY_ID).
inline constexpr platform::GUID kHalCategory = platform::guid("{011892E1-ADAA-4936-865A-2DBDE9AB0CFC}");
inline constexpr std::string_view kHalShortName = "DUNE9X";
inline constexpr std::string_view kHalLldName = "DUNE9XK.dll";
// The imaging device class whose keys hold the scanners' device values.
inline constexpr std::string_view kImagingClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\";

}  // namespace hal
