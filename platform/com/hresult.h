// HRESULTs with Windows' values: callers compare against the numbers they
// know, and success codes other than S_OK (S_FALSE, 12, 170) pass through.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/win_error.h"

namespace platform {

using HRESULT = std::int32_t;

// Failure codes have the top bit set and don't fit a positive int32, so they are written as
// unsigned bits and converted here: 0x80004005 becomes -2147467259.
constexpr HRESULT hresult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }
// The sign alone decides, so S_FALSE counts as success too. Code that needs complete success has
// to compare with S_OK.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// A Win32 error number as an HRESULT (0x8007xxxx); 0 stays S_OK.
constexpr HRESULT HRESULT_FROM_WIN32(Win32Error error) {
  // Error 5 becomes 0x80070005. A value whose top bit is already set is taken for an HRESULT and
  // returned unchanged, so wrapping twice does no harm. For other values only the low 16 bits are
  // kept.
  return error == 0 || static_cast<HRESULT>(error) < 0 ? static_cast<HRESULT>(error)
                                                        : hresult(0x80070000u | (error & 0xFFFFu));
}

inline constexpr HRESULT S_OK = 0;
// A success code with a reservation: MemoryStream::Read returns it when it delivers fewer bytes
// than were asked for.
inline constexpr HRESULT S_FALSE = 1;

inline constexpr HRESULT E_NOTIMPL = hresult(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = hresult(0x80004002u);
inline constexpr HRESULT E_POINTER = hresult(0x80004003u);
inline constexpr HRESULT E_ABORT = hresult(0x80004004u);
inline constexpr HRESULT E_FAIL = hresult(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = hresult(0x8000FFFFu);
inline constexpr HRESULT E_BOUNDS = hresult(0x8000000Bu);
// This and the next three are wrapped Win32 errors, here number 5, so they compare equal to what
// HRESULT_FROM_WIN32 yields for 5, 6, 14 and 87.
inline constexpr HRESULT E_ACCESSDENIED = hresult(0x80070005u);
inline constexpr HRESULT E_HANDLE = hresult(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = hresult(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = hresult(0x80070057u);

inline constexpr HRESULT CLASS_E_NOAGGREGATION = hresult(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hresult(0x80040111u);
inline constexpr HRESULT REGDB_E_READREGDB = hresult(0x80040150u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = hresult(0x80040154u);
// CLSIDFromString and IIDFromString answer this for text that parse_guid refuses.
inline constexpr HRESULT CO_E_CLASSSTRING = hresult(0x800401F3u);
inline constexpr HRESULT CO_E_OBJNOTREG = hresult(0x800401FBu);
inline constexpr HRESULT MK_E_SYNTAX = hresult(0x800401E4u);

// Failures of calls to another process.
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = hresult(0x80080005u);
inline constexpr HRESULT CO_E_SERVER_STOPPING = hresult(0x80080008u);
inline constexpr HRESULT CO_E_OBJNOTCONNECTED = hresult(0x800401FDu);
inline constexpr HRESULT RPC_E_SERVERFAULT = hresult(0x80010105u);
inline constexpr HRESULT RPC_E_DISCONNECTED = hresult(0x80010108u);
inline constexpr HRESULT RPC_E_TIMEOUT = hresult(0x8001011Fu);
// The last three are Win32 errors 1722, 1745 and 1783 in HRESULT form. describe_hresult has no row
// for them and words them through its Win32 branch.
inline constexpr HRESULT RPC_S_SERVER_UNAVAILABLE_HR = hresult(0x800706BAu);
inline constexpr HRESULT RPC_S_PROCNUM_OUT_OF_RANGE_HR = hresult(0x800706D1u);
inline constexpr HRESULT RPC_X_BAD_STUB_DATA_HR = hresult(0x800706F7u);

inline constexpr HRESULT DISP_E_TYPEMISMATCH = hresult(0x80020005u);
inline constexpr HRESULT DISP_E_BADVARTYPE = hresult(0x80020008u);
inline constexpr HRESULT DISP_E_BADINDEX = hresult(0x8002000Bu);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = hresult(0x8002000Du);
inline constexpr HRESULT TYPE_E_REGISTRYACCESS = hresult(0x8002801Cu);

inline constexpr HRESULT STG_E_INVALIDFUNCTION = hresult(0x80030001u);
inline constexpr HRESULT STG_E_INVALIDPOINTER = hresult(0x80030009u);
// The memory stream returns this both at its size limit and when its buffer can't grow.
inline constexpr HRESULT STG_E_MEDIUMFULL = hresult(0x80030070u);

// "E_NOINTERFACE (0x80004002)" style text for logs and test failures.
std::string describe_hresult(HRESULT hr);

}  // namespace platform
