// Tone-table and matrix texts.
#include "lld/settings/tone_tables.h"

#include <optional>
#include <string>

namespace lld {
namespace {

// Line breaks become spaces; runs of spaces become one. Tabs stay as they are.
std::string Fold(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  for (char c : text) {
    // A CR LF pair becomes two spaces that the next test folds into one, so either line ending
    // gives a single separator.
    if (c == '\r' || c == '\n') c = ' ';
    // A leading space has nothing before it and is kept; it shifts the fixed positions, so the
    // first entry then fails.
    if (c == ' ' && !folded.empty() && folded.back() == ' ') continue;
    folded.push_back(c);
  }
  return folded;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "0x" and exactly `digits` hexadecimal digits at `at`.
std::optional<unsigned> HexEntry(const std::string& text, std::size_t at, int digits) {
  // Checked before indexing, so an entry cut off by the end of the text is refused, not read past.
  if (at + 2 + static_cast<std::size_t>(digits) > text.size()) return std::nullopt;
  if (text[at] != '0' || text[at + 1] != 'x') return std::nullopt;
  unsigned value = 0;
  for (int k = 0; k < digits; ++k) {
    int digit = HexDigit(text[at + 2 + static_cast<std::size_t>(k)]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

}  // namespace

bool ParseGammaText(std::string_view text, GammaTable& table, bool wordGamma) {
  std::string folded = Fold(text);
  if (folded.size() < kMinGammaTextLength) return false;
  // Working on a copy keeps the caller's table whole when a late entry fails, and carries the
  // upper half over when wordGamma is off.
  GammaTable parsed = table;
  for (std::size_t k = 0; k < kGammaEntries; ++k) {
    // Four characters and one separator make the step of 5; the separator itself is not checked.
    // The last entry starts at 1275 and ends at 1279, hence the minimum length.
    std::optional<unsigned> entry = HexEntry(folded, 5 * k, 2);
    if (!entry) return false;
    if (wordGamma) {
      parsed[2 * k] = 0;
      parsed[2 * k + 1] = static_cast<std::uint8_t>(*entry);
    } else {
      parsed[k] = static_cast<std::uint8_t>(*entry);
    }
  }
  table = parsed;
  return true;
}

bool ParseMatrixText(std::string_view text, ColorMatrix& matrix) {
  std::string folded = Fold(text);
  if (folded.size() < kMinMatrixTextLength) return false;
  ColorMatrix parsed{};
  for (std::size_t k = 0; k < kMatrixEntries; ++k) {
    std::optional<unsigned> entry = HexEntry(folded, 6 * k, 3);
    if (!entry) return false;
    parsed[k] = static_cast<std::uint16_t>(*entry);
  }
  matrix = parsed;
  return true;
}

}  // namespace lld
