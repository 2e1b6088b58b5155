// Binding and serialised calls of the LLD adapter.
#include "hal/scanner/lld_adapter.h"

namespace hal {

// Loads the adapter module and passes calls through to its two exports under one mutex. Bind
// unbinds first and fills the members only once the module and both exports are found; Control and
// Read return false while their pointer is null. Each call holds the mutex until the export
// returns, so Unbind cannot release the module under a running call.
LldAdapter::BindResult LldAdapter::Bind(std::string_view name) {
  Unbind();
  platform::ModuleError error;
  std::optional<platform::Library> library = platform::Library::load(name, &error);
  if (!library) return {BindFailure::kLibrary, error.code};
  auto* control = library->function<lld::LldControlFunction>(lld::kLldControlExport, &error);
  if (control == nullptr) return {BindFailure::kControlExport, error.code};
  auto* read = library->function<lld::LldReadFunction>(lld::kLldReadExport, &error);
  if (read == nullptr) return {BindFailure::kReadExport, error.code};
  // Until here only the local holds the module, so every early return above releases it and leaves
  // the adapter unbound.
  m_Library = std::move(library);
  m_pfnControl = control;
  m_pfnRead = read;
  return {};
}

void LldAdapter::Unbind() {
  std::lock_guard lock(m_csCalls);
  m_pfnControl = nullptr;
  m_pfnRead = nullptr;
  m_Library.reset();
}

bool LldAdapter::Control(lld::LldHandle hDevice, std::uint32_t dwCode, platform::BSTR strIn,
                         platform::BSTR* pstrOut, const void* pvBufIn, std::uint32_t dwSizeIn, void* pvBufOut,
                         std::uint32_t* pdwSizeOut, platform::Bstr& error_xml) {
  // Emptied before the bound check, so a caller that reuses the string never reads an earlier
  // call's text after a false return.
  error_xml.reset();
  std::lock_guard lock(m_csCalls);
  if (m_pfnControl == nullptr) return false;
  return m_pfnControl(hDevice, dwCode, strIn, pstrOut, pvBufIn, dwSizeIn, pvBufOut, pdwSizeOut, error_xml.put()) !=
         0;
}

bool LldAdapter::Read(lld::LldHandle hDevice, std::uint8_t* pbyBuffer, std::uint32_t* pdwSize,
                      platform::Bstr& result_xml, std::uint32_t* pdwBoundary) {
  result_xml.reset();
  std::lock_guard lock(m_csCalls);
  if (m_pfnRead == nullptr) return false;
  return m_pfnRead(hDevice, pbyBuffer, pdwSize, result_xml.put(), pdwBoundary) != 0;
}

}  // namespace hal
