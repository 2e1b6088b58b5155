// Fixed-point arithmetic on TWAIN numbers. Intermediate results are taken in
// 128 bits and wrapped back to 64, so no operand drawn from a source's
// 32-bit fields can overflow into undefined behaviour.
#include "buttonhw/session/fix32_value.h"

namespace {

using Wide = __int128;

constexpr std::int64_t narrow(Wide w) { return static_cast<std::int64_t>(w); }

constexpr Wide to_scaled(CFix32Value x) { return x.scaled ? Wide{x.value} : Wide{x.value} * 65536; }

}  // namespace

CFix32Value FromTwFix32(std::int16_t whole, std::uint16_t frac) {
  auto bits = static_cast<std::uint32_t>(static_cast<std::uint16_t>(whole)) << 16 | frac;
  return CFix32Value::Scaled(static_cast<std::int32_t>(bits));
}

twain::TW_FIX32 ToTwFix32(CFix32Value x) {
  auto low = static_cast<std::uint32_t>(x.value);
  if (x.scaled) return {static_cast<std::int16_t>(low >> 16), static_cast<std::uint16_t>(low & 0xFFFF)};
  return {static_cast<std::int16_t>(low & 0xFFFF), 0};
}

std::int32_t ToInteger(CFix32Value x) {
  if (x.scaled) return static_cast<std::int32_t>(narrow((Wide{x.value} + 0x8000) >> 16));
  return static_cast<std::int32_t>(x.value);
}

std::int16_t ToInt16(CFix32Value x) {
  if (x.scaled) {
    std::uint32_t low = static_cast<std::uint32_t>(x.value) + 0x8000u;
    return static_cast<std::int16_t>(low >> 16);
  }
  return static_cast<std::int16_t>(x.value);
}

bool IsGreater(CFix32Value a, CFix32Value b) { return a.value > b.value; }
bool IsLess(CFix32Value a, CFix32Value b) { return a.value < b.value; }

CFix32Value Add(CFix32Value a, CFix32Value b) {
  if (a.scaled == b.scaled) return {narrow(Wide{a.value} + b.value), a.scaled};
  return CFix32Value::Scaled(narrow(to_scaled(a) + to_scaled(b)));
}

void AddInPlace(CFix32Value& a, CFix32Value b) { a = Add(a, b); }

CFix32Value Subtract(CFix32Value a, CFix32Value b) {
  if (a.scaled == b.scaled) return {narrow(Wide{a.value} - b.value), a.scaled};
  return CFix32Value::Scaled(narrow(to_scaled(a) - to_scaled(b)));
}

CFix32Value Multiply(CFix32Value a, CFix32Value b) {
  Wide product = Wide{a.value} * b.value;
  if (a.scaled && b.scaled) product >>= 16;
  return {narrow(product), a.scaled || b.scaled};
}

std::optional<CFix32Value> Divide(CFix32Value a, CFix32Value b) {
  if (b.value == 0) return std::nullopt;
  // The dividend is brought to 16.16 plus the divisor's own scale, so the
  // quotient comes out in 16.16 for every mix of scales (two plain integers
  // included: 7 / 2 is 3.5).
  Wide dividend = to_scaled(a);
  if (b.scaled) dividend *= 65536;
  return CFix32Value::Scaled(narrow(dividend / b.value));
}

std::optional<CFix32Value> DivideByInt(CFix32Value a, std::int64_t n) {
  if (n == 0) return std::nullopt;
  return CFix32Value::Scaled(narrow(to_scaled(a) / n));
}
