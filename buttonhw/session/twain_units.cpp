// Unit conversion of TWAIN lengths: every length the package keeps is in
// inches, whatever unit the source was set to.
#include "buttonhw/session/twain_units.h"

using namespace twain;

namespace {

// Converts fixed-point lengths and resolutions between a source's unit and inches by whole-number
// ratios. ValueFromSource and ValueToSource choose the direction by capability: a length read from
// the source goes through ToInches, while a resolution, being a count per unit, goes through
// FromInches, and writing to the source mirrors both.
CFix32Value times(CFix32Value x, std::int64_t n) { return {x.value * n, x.scaled}; }

CFix32Value divided(CFix32Value x, std::int64_t n) { return DivideByInt(x, n).value_or(CFix32Value{}); }

}  // namespace

CFix32Value ToInches(CFix32Value x, std::uint16_t units) {
  switch (units) {
    case TWUN_INCHES: return x;
    // Multiplying before dividing keeps the 2.54 ratio in whole numbers: 254 cm becomes 25400 /
    // 254 = 100 inches.
    case TWUN_CENTIMETERS: return divided(times(x, 100), 254);
    case TWUN_PICAS: return divided(x, 6);
    case TWUN_POINTS: return divided(x, 72);
    case TWUN_TWIPS: return divided(x, 1440);
    case TWUN_MILLIMETERS: return divided(times(x, 10), 254);
    default: return CFix32Value::Integer(0);
  }
}

CFix32Value FromInches(CFix32Value x, std::uint16_t units) {
  switch (units) {
    case TWUN_INCHES: return x;
    case TWUN_CENTIMETERS: return divided(times(x, 254), 100);
    case TWUN_PICAS: return times(x, 6);
    case TWUN_POINTS: return times(x, 72);
    case TWUN_TWIPS: return times(x, 1440);
    case TWUN_MILLIMETERS: return divided(times(x, 254), 10);
    default: return CFix32Value::Integer(0);
  }
}

bool IsLengthCapability(std::uint16_t cap) {
  return cap == ICAP_PHYSICALWIDTH || cap == ICAP_PHYSICALHEIGHT || cap == ICAP_MINIMUMHEIGHT ||
         cap == ICAP_MINIMUMWIDTH;
}

bool IsResolutionCapability(std::uint16_t cap) {
  return cap == ICAP_XRESOLUTION || cap == ICAP_YRESOLUTION || cap == ICAP_XNATIVERESOLUTION ||
         cap == ICAP_YNATIVERESOLUTION;
}

CFix32Value ValueFromSource(std::uint16_t cap, std::uint16_t item_type, CFix32Value x, std::uint16_t units) {
  if (item_type != TWTY_FIX32) return x;
  if (IsLengthCapability(cap)) return ToInches(x, units);
  // A count per centimetre grows when restated per inch: 100 per cm becomes 100 * 254 / 100 = 254
  // per inch.
  if (IsResolutionCapability(cap)) return FromInches(x, units);
  return x;
}

CFix32Value ValueToSource(std::uint16_t cap, std::uint16_t item_type, CFix32Value x, std::uint16_t units) {
  if (item_type != TWTY_FIX32) return x;
  if (IsLengthCapability(cap)) return FromInches(x, units);
  // The reverse step: 300 per inch becomes 300 * 100 / 254, about 118.11 per centimetre.
  if (IsResolutionCapability(cap)) return ToInches(x, units);
  return x;
}
