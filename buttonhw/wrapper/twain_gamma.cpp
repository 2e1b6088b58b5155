// The wrapper's tone tables: the brightness/contrast curve, the identity of
// the overriding wrapper, and the registry-switched pass through the
// scanner's tone curve.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "buttonhw/wrapper/twain_wrap.h"
#include "lld/settings/gamma_transfer.h"
#include "platform/registry/registry_key.h"

// Fills and bends tone tables that map a raw sample to an output level. The base curve shifts the
// input by a brightness offset, then stretches it around mid-scale by a contrast slope, while the
// override writes a plain identity and ignores both settings. TuneGammaForVRS works in place on an
// existing 256-entry table, and only when the registry turns it on. The three share no state, and
// both builders refuse a table that is too small before writing to it.
bool CTWAINwrap::BuildGammaTable(int /*channel*/, const _JLSCANINFO& info, std::span<std::uint8_t> table,
                                 std::uint32_t entries) {
  if (entries < 256) return false;
  const bool wide = entries >= 65536;
  const std::size_t n = wide ? 65536 : 256;
  if (table.size() < n * (wide ? 2 : 1)) return false;
  const float fmax = static_cast<float>(n - 1);
  const float half = static_cast<float>(n / 2);
  const double intensity = std::clamp(info.Intensity, 10, 90);
  const double contrast = std::clamp(info.Contrast, 10, 90);
  // Zero at 50; at 10 the offset for 8 bits is 25.5 - 127.5 = -102, which lowers the curve's
  // input.
  const double offset = intensity / 100 * fmax - fmax / 2;
  // Used as a divisor below, so smaller means steeper: contrast 50 gives tan 45 degrees = 1,
  // contrast 90 gives tan 9 degrees, about 0.16.
  const double slope = std::tan(std::numbers::pi / 4 + (50 - contrast) * std::numbers::pi / 200);
  for (std::size_t i = 0; i < n; ++i) {
    double x = std::clamp(static_cast<double>(i) + offset, 0.0, static_cast<double>(fmax));
    double y;
    if (x <= half - half * slope) {
      y = 0;
    } else if (x >= half + half * slope) {
      y = fmax;
    } else {
      y = half + (x - half) / slope;
    }
    // The sloped line can come close to n, one past the top, so the rounded value is held at fmax
    // before narrowing.
    auto entry = static_cast<std::uint32_t>(std::min(static_cast<double>(fmax), std::floor(y + 0.5)));
    if (wide) {
      table[2 * i] = static_cast<std::uint8_t>(entry & 0xFF);
      table[2 * i + 1] = static_cast<std::uint8_t>(entry >> 8);
    } else {
      table[i] = static_cast<std::uint8_t>(entry);
    }
  }
  return true;
}

bool CTWAINwrapOver::BuildGammaTable(int /*channel*/, const _JLSCANINFO& /*info*/, std::span<std::uint8_t> table,
                                     std::uint32_t entries) {
  if (entries < 256 || table.size() < 256) return false;
  for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i);
  return true;
}

void TuneGammaForVRS(std::int32_t intensity, std::int32_t contrast, std::span<std::uint8_t, 256> table) {
  std::uint32_t enabled = platform::read_dword_or(
      platform::RootKey::LocalMachine, "SOFTWARE\\Kestrelon\\Jumplink 4.0\\Global\\TuneGammaForVRS", "Enabled", 0,
      platform::kKeyWow64_64Key);
  if (enabled != 1) return;
  // 100 would scale to 256, one past the curve's top: hold at 255.
  auto scaled = [](std::int32_t percent) {
    // Widened to 64 bits so that the product cannot overflow; 50 gives 128.
    return static_cast<int>(std::clamp<std::int64_t>(std::int64_t{percent} * 256 / 100, 0, 255));
  };
  const int brightness = scaled(intensity);
  const int k = scaled(contrast);
  for (std::uint8_t& entry : table) {
    entry = static_cast<std::uint8_t>(std::clamp(lld::GammaTransfer(entry, brightness, k, 1.0), 0, 255));
  }
}
