// IHardwareInterface: the button application's door to the scanner, with
// the class and type-library ids of JLDUNE9X. Not dual: the 17 methods
// follow IUnknown in this order.
#pragma once

#include <cstdint>

#include "buttonhw/records/jl_scan_records.h"
#include "platform/com/picture.h"
#include "platform/com/unknown.h"
#include "platform/text/bstr.h"

// Fixes the binary contract between the scanner module and its clients: the ids under which the
// class is registered and created, and the method table that is called. The module's class factory
// accepts only CLSID_Scanner_DUNE9X, and registration writes the same id. Clients built earlier
// rely on these values and on the order of the methods, so neither can change without breaking
// them.
inline constexpr platform::CLSID CLSID_Scanner_DUNE9X = platform::guid("{E3D53E14-75C1-4C41-BD0C-8602E8607A17}");
// Registration writes its text form as the TLB_ID of the scripts.
inline constexpr platform::GUID LIBID_DUNE9XJL4HALLib = platform::guid("{9519FD02-B511-4640-9CA3-5FFD1C9E8371}");
// The button application's category of hardware modules.
inline constexpr platform::GUID CATID_JL4HardwareModules = platform::guid("{7E8EE208-5384-4bcf-8DA0-5F4ECA43D2A0}");

// Clients call by position: the first method sits in slot 3, after QueryInterface, AddRef and
// Release, so inserting or moving one shifts those behind it.
struct IHardwareInterface : platform::IUnknown {
  using Parent = platform::IUnknown;
  // Stands for exactly this method table; by COM's rules a changed table needs a new id.
  static constexpr platform::IID kIid = platform::guid("{09B12B6B-ED59-40BE-A55E-4FFCDD29197F}");

  virtual platform::HRESULT get_HasISISSupport(std::int32_t* pVal) noexcept = 0;
  virtual platform::HRESULT get_FriendlyName(platform::BSTR* pVal) noexcept = 0;
  virtual platform::HRESULT get_ISISDriverName(platform::BSTR* pVal) noexcept = 0;
  virtual platform::HRESULT IsInstalled(std::int32_t* Status) noexcept = 0;
  virtual platform::HRESULT get_EventCount(std::int16_t* pVal) noexcept = 0;
  virtual platform::HRESULT get_EventNames(platform::BSTR* pVal) noexcept = 0;
  virtual platform::HRESULT get_SupportedResolutions(platform::BSTR* pVal) noexcept = 0;
  virtual platform::HRESULT GetPresentation(std::uint32_t index, platform::IPicture** picon) noexcept = 0;
  virtual platform::HRESULT GetInterface(platform::GUID* pVal) noexcept = 0;
  // The caller frees *pVal with CoTaskMemFree.
  virtual platform::HRESULT GetDefaults(_JLSCANINFO** pVal) noexcept = 0;
  // The HRESULT tells whether the call was accepted, and Status how the command went; a null
  // pinfo, for instance, gives S_OK with a FAIL status.
  virtual platform::HRESULT ScanCommand(_JLSCANCOMMAND cmd, _JLSCANINFO* pinfo, _JLSTATUS* Status) noexcept = 0;
  // For START and SCAN written is the number of bytes delivered, but for CONFIG it carries the
  // source's status.
  virtual platform::HRESULT Scan(_JLSCANCOMMAND cmd, _JLSCANINFO* pinfo, std::int32_t size, std::uint8_t* pBuf,
                                 std::int32_t* written) noexcept = 0;
  virtual platform::HRESULT GetLastError(std::int32_t* error, platform::BSTR* errormsg) noexcept = 0;
  virtual platform::HRESULT get_HasMFButton(std::int32_t* pVal) noexcept = 0;
  virtual platform::HRESULT get_SupportedImageCaps(platform::BSTR* pVal) noexcept = 0;
  virtual platform::HRESULT get_ShortName(platform::BSTR* pVal) noexcept = 0;
  virtual platform::HRESULT GetDevicePoperties(platform::GUID* guid) noexcept = 0;

 protected:
  // Clients end their use with Release, so deleting through the interface is barred. A virtual
  // destructor would add entries to the method table.
  ~IHardwareInterface() = default;
};
