// The exported GeneralOperation.
#include "oemdriver/exports/oem_api.h"
#include "oemdriver/exports/oem_export.h"
#include "oemdriver/general/general_api.h"

// Passes tagged values, raw control exchanges and raw data reads to the api layer, turning an
// exception into 0. The two raw calls cast their untyped pointers to byte pointers first;
// GeneralOperation hands its data on unchanged with type and count.
OEM_EXPORT int32_t GeneralOperation(uint8_t operation, uint16_t tag, uint8_t data_type, uint16_t count, void* data) {
  try {
    return oem::api::GeneralOperation(operation, tag, data_type, count, data);
  } catch (...) {
    return 0;
  }
}

OEM_EXPORT int32_t SendControlRawData(const void* request, void* reply) {
  try {
    return oem::api::SendControlRawData(static_cast<const std::uint8_t*>(request), static_cast<std::uint8_t*>(reply));
  } catch (...) {
    return 0;
  }
}

OEM_EXPORT int32_t ReadRawData(void* data, uint32_t length) {
  try {
    return oem::api::ReadRawData(static_cast<std::uint8_t*>(data), length);
  } catch (...) {
    return 0;
  }
}
