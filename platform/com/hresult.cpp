// Names of the HRESULTs the package meets, for logs.
#include "platform/com/hresult.h"

#include <array>
#include <cstdio>
#include <utility>

namespace platform {

std::string describe_hresult(HRESULT hr) {
  // The size is spelled out, so it must grow with each new row; a row too many fails to compile.
  static constexpr std::array<std::pair<HRESULT, const char*>, 27> kNames = {{
      {S_OK, "S_OK"},
      {S_FALSE, "S_FALSE"},
      {E_NOTIMPL, "E_NOTIMPL"},
      {E_NOINTERFACE, "E_NOINTERFACE"},
      {E_POINTER, "E_POINTER"},
      {E_ABORT, "E_ABORT"},
      {E_FAIL, "E_FAIL"},
      {E_UNEXPECTED, "E_UNEXPECTED"},
      {E_BOUNDS, "E_BOUNDS"},
      {E_ACCESSDENIED, "E_ACCESSDENIED"},
      {E_HANDLE, "E_HANDLE"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION"},
      {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
      {REGDB_E_READREGDB, "REGDB_E_READREGDB"},
      {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
      {CO_E_CLASSSTRING, "CO_E_CLASSSTRING"},
      {CO_E_OBJNOTREG, "CO_E_OBJNOTREG"},
      {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH"},
      {DISP_E_BADVARTYPE, "DISP_E_BADVARTYPE"},
      {DISP_E_BADINDEX, "DISP_E_BADINDEX"},
      {DISP_E_ARRAYISLOCKED, "DISP_E_ARRAYISLOCKED"},
      {TYPE_E_REGISTRYACCESS, "TYPE_E_REGISTRYACCESS"},
      {STG_E_INVALIDFUNCTION, "STG_E_INVALIDFUNCTION"},
      {STG_E_INVALIDPOINTER, "STG_E_INVALIDPOINTER"},
      {STG_E_MEDIUMFULL, "STG_E_MEDIUMFULL"},
  }};
  // "0x", eight digits and the NUL take 11 of these 16 characters.
  char number[16];
  std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(hr));
  // Exact names are tried before the Win32 range below. E_ACCESSDENIED (0x80070005) lies in that
  // range too and would otherwise be described as Win32 error 5.
  for (const auto& [value, name] : kNames) {
    if (value == hr) return std::string(name) + " (" + number + ")";
  }
  // An upper half of 0x8007 marks a wrapped Win32 error, whose number is the lower half:
  // 0x800706BA is described as error 0x6BA, 1722. Other unnamed values come back as the bare hex
  // number.
  if ((static_cast<std::uint32_t>(hr) & 0xFFFF0000u) == 0x80070000u) {
    return describe_win32_error(static_cast<std::uint32_t>(hr) & 0xFFFFu) + " as HRESULT (" + number + ")";
  }
  return number;
}

}  // namespace platform
