// The adapter module itself: its version stamp and its two exports.
#include "lld/interface/lld_adapter_abi.h"
#include "lld/plugin/adapter_dispatch.h"
#include "platform/files/file_version.h"

// Stamps the module's version and passes both C entry points on, arguments unchanged, to the
// object that CAdapterModule::Instance() returns.
DUNE9X_FILE_VERSION("1, 0, 0, 1");

extern "C" {

// C linkage keeps the name free of C++ mangling, so it can't be overloaded by parameter types.
lld::LldBool Control(lld::LldHandle hDevice, std::uint32_t dwControlCode, lld::LldBstr strIn, lld::LldBstr* pstrOut,
                     const void* pvBufIn, std::uint32_t dwSizeIn, void* pvBufOut, std::uint32_t* pdwSizeOut,
                     lld::LldBstr* pstrErrorXML) {
  return lld::CAdapterModule::Instance().Control(hDevice, dwControlCode, strIn, pstrOut, pvBufIn, dwSizeIn, pvBufOut,
                                                 pdwSizeOut, pstrErrorXML);
}

// The size and boundary pointers go through unchecked, so null handling is left to the instance.
lld::LldBool Read(lld::LldHandle hDevice, std::uint8_t* pbyBuffer, std::uint32_t* pdwSize, lld::LldBstr* pstrResultXML,
                  std::uint32_t* pdwBoundary) {
  return lld::CAdapterModule::Instance().Read(hDevice, pbyBuffer, pdwSize, pstrResultXML, pdwBoundary);
}

}  // extern "C"
