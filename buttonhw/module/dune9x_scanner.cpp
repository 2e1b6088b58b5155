// The hardware interface object: fixed answers, presentation and the scan
// model's methods.
#include "buttonhw/module/dune9x_scanner.h"

#include <cstring>

#include "platform/com/task_memory.h"

using platform::BSTR;
using platform::E_INVALIDARG;
using platform::E_NOTIMPL;
using platform::E_OUTOFMEMORY;
using platform::E_POINTER;
using platform::HRESULT;
using platform::S_OK;

namespace {

// Answers the hardware interface for one scanner model, partly from constants, partly from fields
// the constructor fills and partly from the scan model in CJL4MRVHAL. The methods are noexcept, so
// calls into the model and the picture code run inside guarded_call; an exception leaving a method
// would end the process. Strings and the defaults record are handed out as fresh allocations that
// belong to the caller.
constexpr const char* kModelName = "Kestrelon Duneskipper 9X";

// A copy of `text` (null for null) into *out.
HRESULT CopyOut(BSTR text, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // A missing text is a success with a null result. Otherwise the length comes from the BSTR
  // itself, so embedded zeros are copied too.
  if (text == nullptr) return S_OK;
  *out = platform::SysAllocStringLen(text, platform::SysStringLen(text));
  // A null text has already returned, so null here can only mean that the allocation failed.
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

// For the fixed, zero-terminated literals; CopyOut serves the stored BSTRs.
HRESULT TextOut(const char16_t* text, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = platform::SysAllocString(text);
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

}  // namespace

CDUNE9X_Scanner::CDUNE9X_Scanner() {
  m_strModelName = kModelName;
  m_bstrFriendlyName = platform::Bstr(u"Kestrelon Duneskipper 9X");
  m_bstrImageCaps = platform::Bstr(u"DUPLEX,MOIRE,INVERT,MULTITWAIN,CUSTOMDSDATA,MULTISCANNER,FLIPBACKSIDE");
  m_strHardwareId = "DUNE9X_DRIVER_PNP_ID";
  // Set after the base class is built, so these replace the scan model's own limits for this
  // device.
  m_lMinWidth = 150;
  m_lMinHeight = 150;
  m_lMinAdfLongDocLimit = 14000;
  m_DefaultInfo = default_scan_info();
}

// The usage is taken only after the default constructor has finished. An object built by that
// constructor alone leaves m_usage empty and doesn't count for the module.
CDUNE9X_Scanner::CDUNE9X_Scanner(platform::ServerUsage& usage) : CDUNE9X_Scanner() { m_usage.emplace(usage); }

_JLSTATUS CDUNE9X_Scanner::Initialize(_JLSCANINFO& info) {
  // The wrapper must exist before the base runs. One that is already there is kept, so a repeated
  // Initialize doesn't replace it.
  if (!m_pWrap) m_pWrap = std::make_unique<CTWAINwrapOver>();
  return CJL4MRVHAL::Initialize(info);
}

HRESULT CDUNE9X_Scanner::get_HasISISSupport(std::int32_t*) noexcept { return E_NOTIMPL; }

HRESULT CDUNE9X_Scanner::get_FriendlyName(BSTR* pVal) noexcept { return CopyOut(m_bstrFriendlyName.get(), pVal); }

HRESULT CDUNE9X_Scanner::get_ISISDriverName(BSTR*) noexcept { return E_NOTIMPL; }

HRESULT CDUNE9X_Scanner::IsInstalled(std::int32_t* Status) noexcept {
  // The base class must be named: a plain IsInstalled would call this method again without end.
  // The same holds for ScanCommand and Scan below.
  return platform::guarded_call([&] { return CJL4MRVHAL::IsInstalled(Status); });
}

HRESULT CDUNE9X_Scanner::get_EventCount(std::int16_t* pVal) noexcept {
  // The count must match the number of names get_EventNames returns, which is the single PaperIn.
  if (pVal == nullptr) return E_POINTER;
  *pVal = 1;
  return S_OK;
}

HRESULT CDUNE9X_Scanner::get_EventNames(BSTR* pVal) noexcept { return TextOut(u"PaperIn", pVal); }

HRESULT CDUNE9X_Scanner::get_SupportedResolutions(BSTR* pVal) noexcept {
  return TextOut(u"100,150,200,300,400,500,600", pVal);
}

HRESULT CDUNE9X_Scanner::GetPresentation(std::uint32_t index, platform::IPicture** picon) noexcept {
  // 0 and 1 are the bitmap cells and 2 is the larger icon. The index is checked first, so 3 with a
  // null picon gives E_INVALIDARG.
  if (index > 2) return E_INVALIDARG;
  if (picon == nullptr) return E_POINTER;
  *picon = nullptr;
  return platform::guarded_call([&] {
    return platform::create_icon_picture(index == 2 ? PresentationIcon() : PresentationCell(index),
                                         platform::IPicture::kIid, reinterpret_cast<void**>(picon));
  });
}

// Returns the class id of the scanner, not the interface id kIid.
HRESULT CDUNE9X_Scanner::GetInterface(platform::GUID* pVal) noexcept {
  if (pVal == nullptr) return E_POINTER;
  *pVal = CLSID_Scanner_DUNE9X;
  return S_OK;
}

HRESULT CDUNE9X_Scanner::GetDefaults(_JLSCANINFO** pVal) noexcept {
  if (pVal == nullptr) return E_POINTER;
  *pVal = static_cast<_JLSCANINFO*>(platform::CoTaskMemAlloc(sizeof(_JLSCANINFO)));
  if (*pVal == nullptr) return E_OUTOFMEMORY;
  // The allocation comes without construction, so the whole record is filled from the model's
  // defaults.
  std::memcpy(*pVal, &m_DefaultInfo, sizeof(_JLSCANINFO));
  return S_OK;
}

HRESULT CDUNE9X_Scanner::ScanCommand(_JLSCANCOMMAND cmd, _JLSCANINFO* pinfo, _JLSTATUS* Status) noexcept {
  return platform::guarded_call([&] { return CJL4MRVHAL::ScanCommand(cmd, pinfo, Status); });
}

HRESULT CDUNE9X_Scanner::Scan(_JLSCANCOMMAND cmd, _JLSCANINFO* pinfo, std::int32_t size, std::uint8_t* pBuf,
                              std::int32_t* written) noexcept {
  return platform::guarded_call([&] { return CJL4MRVHAL::Scan(cmd, pinfo, size, pBuf, written); });
}

HRESULT CDUNE9X_Scanner::GetLastError(std::int32_t* error, BSTR* errormsg) noexcept {
  // Both pointers are checked before either is written. With no message stored, the call succeeds
  // with a null string.
  if (error == nullptr || errormsg == nullptr) return E_POINTER;
  *error = static_cast<std::int32_t>(m_lLastStatus);
  return CopyOut(m_bstrLastError.get(), errormsg);
}

HRESULT CDUNE9X_Scanner::get_HasMFButton(std::int32_t* pVal) noexcept {
  if (pVal == nullptr) return E_POINTER;
  *pVal = 0;
  return S_OK;
}

HRESULT CDUNE9X_Scanner::get_SupportedImageCaps(BSTR* pVal) noexcept { return CopyOut(m_bstrImageCaps.get(), pVal); }

HRESULT CDUNE9X_Scanner::get_ShortName(BSTR* pVal) noexcept { return TextOut(u"DUNE9X", pVal); }

HRESULT CDUNE9X_Scanner::GetDevicePoperties(platform::GUID* guid) noexcept { return GetInterface(guid); }
