// TWAIN lengths and resolutions as 64-bit numbers that are either plain
// integers or 16.16 fixed point ("scaled").
#pragma once

#include <cstdint>
#include <optional>

#include "framework/twain/twain_defs.h"

struct CFix32Value {
  std::int64_t value = 0;
  bool scaled = false;

  static constexpr CFix32Value Integer(std::int64_t v) { return {v, false}; }
  static constexpr CFix32Value Scaled(std::int64_t raw) { return {raw, true}; }

  friend constexpr bool operator==(const CFix32Value&, const CFix32Value&) = default;
};

// Whole and Frac as one sign-extended 32-bit 16.16 number, scaled.
CFix32Value FromTwFix32(std::int16_t whole, std::uint16_t frac);
inline CFix32Value FromTwFix32(twain::TW_FIX32 fix) { return FromTwFix32(fix.Whole, fix.Frac); }

// Scaled: bits 16-31 and 0-15 of the low 32 bits; unscaled: the low 16 bits, Frac 0.
twain::TW_FIX32 ToTwFix32(CFix32Value x);

// Rounds halves up (toward +infinity); unscaled values give their low bits.
std::int32_t ToInteger(CFix32Value x);
std::int16_t ToInt16(CFix32Value x);

// Raw comparisons: the scale flags are not looked at (no caller mixes them).
bool IsGreater(CFix32Value a, CFix32Value b);
bool IsLess(CFix32Value a, CFix32Value b);

// When exactly one operand is scaled the other is brought to 16.16 first;
// the result is scaled when either is.
CFix32Value Add(CFix32Value a, CFix32Value b);
void AddInPlace(CFix32Value& a, CFix32Value b);
CFix32Value Subtract(CFix32Value a, CFix32Value b);

// The product, brought back to 16.16 when both are scaled.
CFix32Value Multiply(CFix32Value a, CFix32Value b);

// The quotient a / b as a scaled value, whatever the operands' scales;
// nullopt for a zero divisor.
std::optional<CFix32Value> Divide(CFix32Value a, CFix32Value b);

// (a as 16.16) / n, truncating toward zero, scaled; nullopt for n == 0.
std::optional<CFix32Value> DivideByInt(CFix32Value a, std::int64_t n);
