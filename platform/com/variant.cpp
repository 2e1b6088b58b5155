// VARIANT life cycle and the byte-array checks of the HAL interface.
#include "platform/com/variant.h"

#include <cstring>
#include <utility>

namespace platform {

namespace {

// Manages the ownership of a tagged value whose only heap-backed form is a byte array.
// VariantClear releases that array and resets the tag, and the copying and array-making functions
// go through it first, so a target's old array is released before new contents arrive.
// check_byte_array is the gate for reading array contents: both VariantCopy and byte_array_bytes
// rely on it before touching the data pointer. The Variant class moves ownership by copying the
// raw value and then emptying the source.
bool in_subset(VARTYPE vt) {
  return vt == VT_EMPTY || vt == VT_I4 || vt == VT_UI4 || vt == VT_I8 || vt == (VT_ARRAY | VT_UI1);
}

}  // namespace

void VariantInit(VARIANT* variant) {
  if (variant == nullptr) return;
  variant->vt = VT_EMPTY;
  variant->wReserved1 = variant->wReserved2 = variant->wReserved3 = 0;
  variant->llVal = 0;
}

HRESULT VariantClear(VARIANT* variant) {
  if (variant == nullptr) return E_INVALIDARG;
  if (!in_subset(variant->vt)) return DISP_E_BADVARTYPE;
  if ((variant->vt & VT_ARRAY) != 0 && variant->parray != nullptr) {
    HRESULT hr = SafeArrayDestroy(variant->parray);
    // Returning before the reset keeps the pointer in the variant, so an array that could not be
    // destroyed is still owned and can be cleared later.
    if (FAILED(hr)) return hr;
  }
  VariantInit(variant);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* destination, const VARIANT* source) {
  if (destination == nullptr || source == nullptr) return E_INVALIDARG;
  if (!in_subset(source->vt)) return DISP_E_BADVARTYPE;
  if (destination == source) return S_OK;
  HRESULT hr = VariantClear(destination);
  if (FAILED(hr)) return hr;
  // Scalars and a null array own nothing, so a plain member copy is already a deep one.
  if ((source->vt & VT_ARRAY) == 0 || source->parray == nullptr) {
    *destination = *source;
    return S_OK;
  }
  const SAFEARRAY* from = source->parray;
  std::uint64_t bytes = 0;
  // The destination has been cleared by now, so a mismatch leaves it VT_EMPTY rather than with its
  // old value.
  if (check_byte_array(*source) != ByteArrayFault::kNone) return DISP_E_TYPEMISMATCH;
  bytes = from->rgsabound[0].cElements;
  hr = make_byte_array(destination, from->rgsabound[0].cElements, from->fFeatures & FADF_FIXEDSIZE);
  if (FAILED(hr)) return hr;
  if (bytes != 0) std::memcpy(destination->parray->pvData, from->pvData, static_cast<std::size_t>(bytes));
  return S_OK;
}

ByteArrayFault check_byte_array(const VARIANT& variant) {
  if (variant.vt != (VT_ARRAY | VT_UI1)) return ByteArrayFault::kWrongType;
  const SAFEARRAY* array = variant.parray;
  if (array == nullptr) return ByteArrayFault::kNoArray;
  // The dimension count is tested before rgsabound[0] is read below.
  if (array->cDims != 1) return ByteArrayFault::kWrongDimensions;
  if (array->cbElements != 1) return ByteArrayFault::kWrongElementSize;
  if (array->rgsabound[0].lLbound != 0) return ByteArrayFault::kWrongLowerBound;
  // A zero count passes even with a null data pointer; byte_array_bytes then returns an empty
  // span.
  if (array->rgsabound[0].cElements > safe_array_data_capacity(array) ||
      (array->rgsabound[0].cElements != 0 && array->pvData == nullptr)) {
    return ByteArrayFault::kCountBeyondData;
  }
  return ByteArrayFault::kNone;
}

std::span<std::uint8_t> byte_array_bytes(const VARIANT& variant) {
  if (check_byte_array(variant) != ByteArrayFault::kNone || variant.parray->pvData == nullptr) return {};
  return {static_cast<std::uint8_t*>(variant.parray->pvData), variant.parray->rgsabound[0].cElements};
}

HRESULT make_byte_array(VARIANT* variant, std::uint32_t count, std::uint16_t features) {
  if (variant == nullptr) return E_INVALIDARG;
  HRESULT hr = VariantClear(variant);
  if (FAILED(hr)) return hr;
  SAFEARRAY* array = nullptr;
  if (FAILED(SafeArrayAllocDescriptor(1, &array))) return E_OUTOFMEMORY;
  array->fFeatures = features;
  // Element size and bound must be set before SafeArrayAllocData, which sizes the block from them.
  array->cbElements = 1;
  array->rgsabound[0] = SAFEARRAYBOUND{count, 0};
  if (FAILED(SafeArrayAllocData(array))) {
    SafeArrayDestroyDescriptor(array);
    return E_OUTOFMEMORY;
  }
  variant->vt = VT_ARRAY | VT_UI1;
  variant->parray = array;
  return S_OK;
}

Variant Variant::of_i4(std::int32_t value) {
  Variant v;
  v.value_.vt = VT_I4;
  v.value_.lVal = value;
  return v;
}

Variant Variant::of_ui4(std::uint32_t value) {
  Variant v;
  v.value_.vt = VT_UI4;
  v.value_.ulVal = value;
  return v;
}

Variant Variant::of_i8(std::int64_t value) {
  Variant v;
  v.value_.vt = VT_I8;
  v.value_.llVal = value;
  return v;
}

// The pointer is copied, not the bytes; resetting the source leaves one owner to destroy the
// array.
Variant::Variant(Variant&& other) noexcept : value_(other.value_) { VariantInit(&other.value_); }

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    VariantClear(&value_);
    value_ = other.value_;
    VariantInit(&other.value_);
  }
  return *this;
}

}  // namespace platform
