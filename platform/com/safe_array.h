// SAFEARRAY: a descriptor with its bounds followed by the data, as Windows
// lays it out. Descriptor and data come from this process's one allocator
// (the platform library), which also remembers how many bytes the data
// holds: the element count may be shrunk in place after creation (a caller
// that got fewer bytes than it asked for does so), and nothing reads or
// frees by a count larger than what was allocated.
#pragma once

#include <cstdint>

#include "platform/com/hresult.h"

namespace platform {

using VARTYPE = std::uint16_t;

struct SAFEARRAYBOUND {
  std::uint32_t cElements = 0;
  std::int32_t lLbound = 0;
};

struct SAFEARRAY {
  std::uint16_t cDims = 0;
  std::uint16_t fFeatures = 0;
  std::uint32_t cbElements = 0;
  std::uint32_t cLocks = 0;
  void* pvData = nullptr;
  SAFEARRAYBOUND rgsabound[1];  // cDims of them, the last dimension first
};

inline constexpr std::uint16_t FADF_AUTO = 0x0001;
inline constexpr std::uint16_t FADF_STATIC = 0x0002;
inline constexpr std::uint16_t FADF_EMBEDDED = 0x0004;
inline constexpr std::uint16_t FADF_FIXEDSIZE = 0x0010;
inline constexpr std::uint16_t FADF_HAVEVARTYPE = 0x0080;

// A descriptor for `dims` dimensions with zeroed bounds and no data.
HRESULT SafeArrayAllocDescriptor(std::uint32_t dims, SAFEARRAY** out);
// Data for the descriptor's bounds and element size, zero-filled.
HRESULT SafeArrayAllocData(SAFEARRAY* array);
// A one-dimensional array of `vt` (VT_UI1, VT_I4, VT_UI4 or VT_I8 here);
// null when memory runs out or the type is not one of these.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, std::int32_t lower_bound, std::uint32_t count);
SAFEARRAY* SafeArrayCreate(VARTYPE vt, std::uint32_t dims, const SAFEARRAYBOUND* bounds);
// Frees data and descriptor; DISP_E_ARRAYISLOCKED while accessed.
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayDestroyData(SAFEARRAY* array);
HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* array);
// Locks the array and gives its data.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
std::uint32_t SafeArrayGetDim(SAFEARRAY* array);
std::uint32_t SafeArrayGetElemsize(SAFEARRAY* array);
// `dim` counts from 1; DISP_E_BADINDEX outside.
HRESULT SafeArrayGetLBound(SAFEARRAY* array, std::uint32_t dim, std::int32_t* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, std::uint32_t dim, std::int32_t* bound);
// The element type recorded at creation (VT_EMPTY for a bare descriptor).
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
// Changes the last dimension's bounds; E_INVALIDARG for a fixed-size or
// multi-dimensional array, E_OUTOFMEMORY when growing fails.
HRESULT SafeArrayRedim(SAFEARRAY* array, const SAFEARRAYBOUND* bound);

// Bytes of data the array was given (0 for none or an array of another allocator).
std::uint64_t safe_array_data_capacity(const SAFEARRAY* array);

}  // namespace platform
