// Conversion of TWAIN lengths and resolutions between a source's unit and
// inches, and the capabilities whose values are converted.
#pragma once

#include <cstdint>

#include "buttonhw/session/fix32_value.h"

// Source unit -> inches; pixels and unknown units give 0 (unscaled).
CFix32Value ToInches(CFix32Value x, std::uint16_t units);
// Inches -> source unit; pixels and unknown units give 0 (unscaled).
CFix32Value FromInches(CFix32Value x, std::uint16_t units);

// ICAP_PHYSICALWIDTH/HEIGHT, ICAP_MINIMUMHEIGHT/WIDTH.
bool IsLengthCapability(std::uint16_t cap);
// ICAP_X/YRESOLUTION, ICAP_X/YNATIVERESOLUTION: per unit, so they convert
// the other way round.
bool IsResolutionCapability(std::uint16_t cap);

// A value read from the source into the package's terms (inches, per inch),
// and a value from the package into the source's, for a TWTY_FIX32 item of
// `cap`; any other capability or item type passes unchanged.
CFix32Value ValueFromSource(std::uint16_t cap, std::uint16_t item_type, CFix32Value x, std::uint16_t units);
CFix32Value ValueToSource(std::uint16_t cap, std::uint16_t item_type, CFix32Value x, std::uint16_t units);
