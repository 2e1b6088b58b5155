// CDUNE9X_Scanner, coclass Scanner_DUNE9X: the hardware interface object of
// this model over the scan model.
#pragma once

#include "buttonhw/module/hardware_interface.h"
#include "buttonhw/device/jl4_mrv_hal.h"
#include "buttonhw/module/presentation.h"
#include "platform/com/com_object.h"
#include "platform/com/server_module.h"

// Joins the COM side of the scanner with the scan model: ComObject carries IHardwareInterface, and
// CJL4MRVHAL does the scanning. IsInstalled, ScanCommand and Scan pass on to the model's methods
// of the same names, while the other interface methods answer from constants or from the model's
// fields. Being final, the class is the last word on each of these methods.
class CDUNE9X_Scanner final : public platform::ComObject<CDUNE9X_Scanner, IHardwareInterface>, public CJL4MRVHAL {
 public:
  // Fills in the model's names, limits and capabilities but takes no hold on the module, which
  // suits objects made directly, as in tests.
  CDUNE9X_Scanner();
  // Counts the object as a user of `usage` (the module's) while it lives.
  explicit CDUNE9X_Scanner(platform::ServerUsage& usage);

  // Plants the real source wrapper when there is none, then runs the scan model's own Initialize.
  _JLSTATUS Initialize(_JLSCANINFO& info) override;

  // Answers E_NOTIMPL without touching pVal, as does get_ISISDriverName.
  platform::HRESULT get_HasISISSupport(std::int32_t* pVal) noexcept override;
  platform::HRESULT get_FriendlyName(platform::BSTR* pVal) noexcept override;
  platform::HRESULT get_ISISDriverName(platform::BSTR* pVal) noexcept override;
  platform::HRESULT IsInstalled(std::int32_t* Status) noexcept override;
  platform::HRESULT get_EventCount(std::int16_t* pVal) noexcept override;
  platform::HRESULT get_EventNames(platform::BSTR* pVal) noexcept override;
  platform::HRESULT get_SupportedResolutions(platform::BSTR* pVal) noexcept override;
  platform::HRESULT GetPresentation(std::uint32_t index, platform::IPicture** picon) noexcept override;
  platform::HRESULT GetInterface(platform::GUID* pVal) noexcept override;
  platform::HRESULT GetDefaults(_JLSCANINFO** pVal) noexcept override;
  platform::HRESULT ScanCommand(_JLSCANCOMMAND cmd, _JLSCANINFO* pinfo, _JLSTATUS* Status) noexcept override;
  platform::HRESULT Scan(_JLSCANCOMMAND cmd, _JLSCANINFO* pinfo, std::int32_t size, std::uint8_t* pBuf,
                         std::int32_t* written) noexcept override;
  platform::HRESULT GetLastError(std::int32_t* error, platform::BSTR* errormsg) noexcept override;
  platform::HRESULT get_HasMFButton(std::int32_t* pVal) noexcept override;
  platform::HRESULT get_SupportedImageCaps(platform::BSTR* pVal) noexcept override;
  platform::HRESULT get_ShortName(platform::BSTR* pVal) noexcept override;
  platform::HRESULT GetDevicePoperties(platform::GUID* guid) noexcept override;

 private:
  // Empty unless the object was built with a usage; the hold ends when the object is destroyed.
  std::optional<platform::ServerUsageHold> m_usage;
};
