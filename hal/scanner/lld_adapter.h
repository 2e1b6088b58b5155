// The LLD adapter as one scanner object binds it: one load reference to the
// module, its two exports, and one lock so that the object's adapter calls
// never overlap, whichever thread makes them (the loop thread, the service
// handler's session notices, the poll thread).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lld/interface/lld_adapter_abi.h"
#include "platform/modules/module_loader.h"
#include "platform/text/bstr.h"

namespace hal {

class LldAdapter {
 public:
  // Why binding failed, for the log.
  enum class BindFailure { kNone, kLibrary, kControlExport, kReadExport };
  struct BindResult {
    BindFailure failure = BindFailure::kNone;
    std::uint32_t error = 0;  // the loader's Windows error
  };

  LldAdapter() = default;
  LldAdapter(const LldAdapter&) = delete;
  LldAdapter& operator=(const LldAdapter&) = delete;

  // Loads `name` and takes both exports; with either missing the library is
  // let go again and the adapter stays unbound.
  BindResult Bind(std::string_view name);
  void Unbind();
  bool bound() const { return m_pfnControl != nullptr; }

  // Control; `error_xml` always receives what the adapter handed back (null
  // when nothing). False also when unbound.
  bool Control(lld::LldHandle hDevice, std::uint32_t dwCode, platform::BSTR strIn, platform::BSTR* pstrOut,
               const void* pvBufIn, std::uint32_t dwSizeIn, void* pvBufOut, std::uint32_t* pdwSizeOut,
               platform::Bstr& error_xml);
  bool Read(lld::LldHandle hDevice, std::uint8_t* pbyBuffer, std::uint32_t* pdwSize, platform::Bstr& result_xml,
            std::uint32_t* pdwBoundary);

 private:
  std::optional<platform::Library> m_Library;
  lld::LldControlFunction* m_pfnControl = nullptr;
  lld::LldReadFunction* m_pfnRead = nullptr;
  std::mutex m_csCalls;
};

}  // namespace hal
