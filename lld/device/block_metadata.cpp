// Block metadata of the chunks handed out by Read.
#include "lld/device/oem_device.h"

namespace lld {

bool CMRVTavriumOEMLLD::GenerateMetaData(const WindowDescription& /*window*/, std::uint32_t /*dwLines*/,
                                         bool /*bEndOfImage*/, platform::BSTR* pstrMetaData,
                                         const std::string& /*strSourceID*/) {
  if (pstrMetaData != nullptr) *pstrMetaData = nullptr;
  return false;  // not built yet
}

}  // namespace lld
