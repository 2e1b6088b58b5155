// VARIANT: the subset that crosses the HAL interface (empty, 32-bit signed
// and unsigned, 64-bit signed, and a one-dimensional byte array), in
// Windows' layout, with VariantInit/VariantClear and a scope owner.
#pragma once

#include <cstdint>
#include <span>

#include "platform/com/safe_array.h"

namespace platform {

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_ARRAY = 0x2000;

struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  std::uint16_t wReserved1 = 0;
  std::uint16_t wReserved2 = 0;
  std::uint16_t wReserved3 = 0;
  union {
    std::int32_t lVal;
    std::uint32_t ulVal;
    std::int64_t llVal;
    std::uint8_t bVal;
    SAFEARRAY* parray;
  };
  VARIANT() : llVal(0) {}
};

void VariantInit(VARIANT* variant);
// Frees what the variant owns and leaves it VT_EMPTY. DISP_E_BADVARTYPE for
// a type outside the subset (the variant is then left as it was),
// DISP_E_ARRAYISLOCKED for an array still being accessed.
HRESULT VariantClear(VARIANT* variant);
// A deep copy into an empty or cleared destination.
HRESULT VariantCopy(VARIANT* destination, const VARIANT* source);

// Why a variant is not the byte array a caller needs (VT_ARRAY|VT_UI1, one
// dimension, element size 1, lower bound 0).
enum class ByteArrayFault {
  kNone,
  kWrongType,         // not VT_ARRAY|VT_UI1
  kNoArray,           // the array pointer is null
  kWrongDimensions,   // not one dimension
  kWrongElementSize,  // elements are not single bytes
  kWrongLowerBound,   // does not start at 0
  kCountBeyondData,   // claims more elements than its data holds
};
ByteArrayFault check_byte_array(const VARIANT& variant);
// The bytes of a checked byte array (empty when the check fails).
std::span<std::uint8_t> byte_array_bytes(const VARIANT& variant);

// Makes *variant a new byte array of `count` zeroed bytes with the given
// features (FADF_FIXEDSIZE for a buffer whose count only shrinks);
// E_OUTOFMEMORY when either allocation fails (the variant is then VT_EMPTY).
HRESULT make_byte_array(VARIANT* variant, std::uint32_t count, std::uint16_t features = 0);

// Owns one VARIANT and clears it at the end of its scope.
class Variant {
 public:
  Variant() = default;
  ~Variant() { VariantClear(&value_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;

  static Variant of_i4(std::int32_t value);
  static Variant of_ui4(std::uint32_t value);
  static Variant of_i8(std::int64_t value);
  Variant(Variant&& other) noexcept;
  Variant& operator=(Variant&& other) noexcept;

  VARIANT* get() { return &value_; }
  const VARIANT* get() const { return &value_; }
  VARTYPE type() const { return value_.vt; }
  const VARIANT& value() const { return value_; }

 private:
  VARIANT value_;
};

}  // namespace platform
