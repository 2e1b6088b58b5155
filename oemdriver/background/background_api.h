// The body of the GetBackgroundRaster export.
#pragma once

#include <cstdint>

namespace oem::api {

// 1, or 0 when a job had to be started for the raster and could not start.
int GetBackgroundRaster(std::uint8_t* buffer, std::uint32_t length);

}  // namespace oem::api
