// Answers written into a caller's pvBufOut.
#include "hal/scanner/output_variant.h"

#include <algorithm>

namespace hal {

void StoreNumber(platform::VARIANT* variant, std::uint32_t value) {
  if (variant->vt != platform::VT_I4 && variant->vt != platform::VT_UI4) {
    if (platform::VariantClear(variant) != platform::S_OK) {
      // A type outside the subset owns nothing we know how to free: start afresh.
      *variant = platform::VARIANT();
    }
    variant->vt = platform::VT_UI4;
  }
  variant->ulVal = value;
}

void ShrinkByteArray(platform::VARIANT* variant, std::uint32_t count) {
  if (variant->vt != (platform::VT_ARRAY | platform::VT_UI1) || variant->parray == nullptr) return;
  platform::SAFEARRAYBOUND& bound = variant->parray->rgsabound[0];
  bound.cElements = std::min(bound.cElements, count);
}

}  // namespace hal
