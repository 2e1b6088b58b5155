// The process's SAFEARRAY allocator. Each descriptor is preceded by a small
// record of its own (not part of Windows' layout) holding the element type
// and how many data bytes were allocated, so a count changed in place is
// checked against the real data and the data is freed whatever the count says.
#include "platform/com/safe_array.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/com/variant.h"

namespace platform {

namespace {

constexpr std::uint64_t kRecordMagic = 0x44395853'41525259ull;  // "D9XSARRY"
// Arrays larger than this are refused rather than attempted.
constexpr std::uint64_t kMaxDataBytes = 0x7FFFFFFFu;
constexpr std::uint32_t kMaxDims = 64;

// Sits directly in front of the SAFEARRAY in the same block. Its four 8-byte fields make 32 bytes,
// so the descriptor keeps the 16-byte alignment of the block.
struct AllocationRecord {
  std::uint64_t magic;
  std::uint64_t data_capacity;
  std::uint64_t vt;
  std::uint64_t reserved;  // keeps the descriptor 16-byte aligned
};

// Steps back from the descriptor to its record, and gives null when the magic does not match. The
// pointer is not tested here, so callers must rule out null first.
AllocationRecord* record_of(const SAFEARRAY* array) {
  auto* record = reinterpret_cast<AllocationRecord*>(
      reinterpret_cast<std::uintptr_t>(array) - sizeof(AllocationRecord));
  return record->magic == kRecordMagic ? record : nullptr;
}

// Size 0 stands for an unsupported type, which SafeArrayCreate turns into a null result.
std::uint32_t element_size(VARTYPE vt) {
  switch (vt) {
    case VT_UI1: return 1;
    case VT_I4:
    case VT_UI4: return 4;
    case VT_I8: return 8;
    default: return 0;
  }
}

// Elements times element size over every dimension; nullopt on overflow.
bool data_bytes(const SAFEARRAY* array, std::uint64_t& bytes) {
  std::uint64_t total = array->cbElements;
  for (std::uint32_t i = 0; i < array->cDims; ++i) {
    std::uint64_t count = array->rgsabound[i].cElements;
    // Dividing the limit tests the product before it is formed. With total 4, a count of
    // 0x20000000 gives a quotient of 3 and is refused, while 0x1FFFFFFF gives 4 and passes as
    // 0x7FFFFFFC bytes. A zero count skips the division and makes the total 0.
    if (count != 0 && total > kMaxDataBytes / count) return false;
    total *= count;
  }
  bytes = total;
  return total <= kMaxDataBytes;
}

}  // namespace

HRESULT SafeArrayAllocDescriptor(std::uint32_t dims, SAFEARRAY** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (dims == 0 || dims > kMaxDims) return E_INVALIDARG;
  // SAFEARRAY already contains one bound, so only dims - 1 more are added; dims 0 would wrap here
  // and is refused above.
  const std::size_t size = sizeof(AllocationRecord) + sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND);
  // The zero fill matters: SafeArrayAllocData requires a null pvData, and a vt of 0 reads as
  // VT_EMPTY until SafeArrayCreate sets it.
  void* block = std::calloc(1, size);
  if (block == nullptr) return E_OUTOFMEMORY;
  auto* record = static_cast<AllocationRecord*>(block);
  record->magic = kRecordMagic;
  auto* array = reinterpret_cast<SAFEARRAY*>(record + 1);
  array->cDims = static_cast<std::uint16_t>(dims);
  *out = array;
  return S_OK;
}

// Uses cbElements and the bounds as they stand, so both must be set beforehand; a bare descriptor
// has element size 0 and would get a capacity of 0. Data that is already there is refused, not
// replaced.
HRESULT SafeArrayAllocData(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  AllocationRecord* record = record_of(array);
  if (record == nullptr || array->pvData != nullptr) return E_INVALIDARG;
  std::uint64_t bytes = 0;
  if (!data_bytes(array, bytes)) return E_OUTOFMEMORY;
  // An empty array still gets one byte, so its pvData is not null, but the capacity recorded below
  // stays 0.
  void* data = std::calloc(1, bytes == 0 ? 1 : static_cast<std::size_t>(bytes));
  if (data == nullptr) return E_OUTOFMEMORY;
  array->pvData = data;
  record->data_capacity = bytes;
  return S_OK;
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, std::uint32_t dims, const SAFEARRAYBOUND* bounds) {
  const std::uint32_t size = element_size(vt);
  if (size == 0 || bounds == nullptr) return nullptr;
  SAFEARRAY* array = nullptr;
  if (FAILED(SafeArrayAllocDescriptor(dims, &array))) return nullptr;
  record_of(array)->vt = vt;
  array->fFeatures = FADF_HAVEVARTYPE;
  array->cbElements = size;
  // Bounds are given first dimension first and stored the other way round.
  for (std::uint32_t i = 0; i < dims; ++i) array->rgsabound[dims - 1 - i] = bounds[i];
  if (FAILED(SafeArrayAllocData(array))) {
    // No data was attached, so the descriptor is all there is to free.
    SafeArrayDestroyDescriptor(array);
    return nullptr;
  }
  return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, std::int32_t lower_bound, std::uint32_t count) {
  SAFEARRAYBOUND bound{count, lower_bound};
  return SafeArrayCreate(vt, 1, &bound);
}

// Clearing pvData and the capacity leaves a usable descriptor: SafeArrayAllocData may fill it
// again, and a second call merely frees null.
HRESULT SafeArrayDestroyData(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  if (array->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  AllocationRecord* record = record_of(array);
  if (record == nullptr) return E_INVALIDARG;
  std::free(array->pvData);
  array->pvData = nullptr;
  record->data_capacity = 0;
  return S_OK;
}

// Leaves pvData alone, so the data must be destroyed first or it leaks.
HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  if (array->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  AllocationRecord* record = record_of(array);
  if (record == nullptr) return E_INVALIDARG;
  record->magic = 0;
  // The block starts at the record, not at the descriptor, so this is the pointer calloc gave.
  std::free(record);
  return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return S_OK;
  // Data goes first, while the descriptor still leads to it. A locked array fails here with
  // nothing freed and stays valid.
  HRESULT hr = SafeArrayDestroyData(array);
  return FAILED(hr) ? hr : SafeArrayDestroyDescriptor(array);
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (array == nullptr || data == nullptr) return E_INVALIDARG;
  // Each access needs its own SafeArrayUnaccessData; until the count is back to 0, destroying and
  // resizing are refused, which keeps the handed-out pointer valid.
  ++array->cLocks;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  // Stops an unmatched call from wrapping the unsigned count and locking the array for good.
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

std::uint32_t SafeArrayGetDim(SAFEARRAY* array) { return array == nullptr ? 0 : array->cDims; }
std::uint32_t SafeArrayGetElemsize(SAFEARRAY* array) { return array == nullptr ? 0 : array->cbElements; }

HRESULT SafeArrayGetLBound(SAFEARRAY* array, std::uint32_t dim, std::int32_t* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dim == 0 || dim > array->cDims) return DISP_E_BADINDEX;
  *bound = array->rgsabound[array->cDims - dim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, std::uint32_t dim, std::int32_t* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dim == 0 || dim > array->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = array->rgsabound[array->cDims - dim];
  *bound = static_cast<std::int32_t>(static_cast<std::int64_t>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  if (array == nullptr || vt == nullptr) return E_INVALIDARG;
  AllocationRecord* record = record_of(array);
  if (record == nullptr) return E_INVALIDARG;
  *vt = static_cast<VARTYPE>(record->vt);
  return S_OK;
}

HRESULT SafeArrayRedim(SAFEARRAY* array, const SAFEARRAYBOUND* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (array->cDims != 1 || (array->fFeatures & FADF_FIXEDSIZE) != 0) return E_INVALIDARG;
  if (array->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  AllocationRecord* record = record_of(array);
  if (record == nullptr) return E_INVALIDARG;
  // The new size is worked out on a copy, so a refusal leaves the array unchanged. Copying the
  // struct is enough because a single dimension has its only bound inside it.
  SAFEARRAY probe = *array;
  probe.rgsabound[0] = *bound;
  std::uint64_t bytes = 0;
  if (!data_bytes(&probe, bytes)) return E_OUTOFMEMORY;
  // Compares with the capacity, not the current count. A 16-byte array cut to 4 keeps its block,
  // so going to 10 needs no allocation and shows the old bytes again; going to 20 reallocates and
  // zeroes bytes 16 to 19.
  if (bytes > record->data_capacity) {
    void* grown = std::realloc(array->pvData, static_cast<std::size_t>(bytes));
    // A failed realloc leaves the old block in place, and pvData still points to it.
    if (grown == nullptr) return E_OUTOFMEMORY;
    std::memset(static_cast<char*>(grown) + record->data_capacity, 0,
                static_cast<std::size_t>(bytes - record->data_capacity));
    array->pvData = grown;
    record->data_capacity = bytes;
  }
  array->rgsabound[0] = *bound;
  return S_OK;
}

// Reports the allocated size, which stays the same when cElements is lowered in place.
std::uint64_t safe_array_data_capacity(const SAFEARRAY* array) {
  if (array == nullptr) return 0;
  AllocationRecord* record = record_of(array);
  return record == nullptr ? 0 : record->data_capacity;
}

}  // namespace platform
