// The curve and its text form are the settings model's: one formula and one
// reading for the scanner's tone tables and the preview.
#include "modules/progress_view/gamma_curve.h"

#include <algorithm>
#include <string>

#include "lld/settings/gamma_transfer.h"
#include "lld/settings/tone_tables.h"

namespace progress_view {

std::uint8_t GammaTransfer(int value, int brightness, int contrast, double gamma) {
  int result = lld::GammaTransfer(value & 0xFF, brightness & 0xFF, contrast & 0xFF, gamma);
  return static_cast<std::uint8_t>(result & 0xFF);
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// An indented element's text starts and ends with blanks and may hold tabs:
// read past them, so indentation never turns a curve into a straight line.
std::string Normalise(std::string_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  std::string folded;
  folded.reserve(last - first);
  for (std::size_t i = first; i < last; ++i) {
    char c = IsBlank(text[i]) ? ' ' : text[i];
    if (c == ' ' && !folded.empty() && folded.back() == ' ') continue;
    folded.push_back(c);
  }
  return folded;
}

}  // namespace

ParseGammaResult ParseGamma(std::string_view text, std::span<std::uint8_t> destination) {
  if (destination.data() == nullptr || destination.size() < lld::kGammaEntries) {
    return ParseGammaResult::kNoDestination;
  }
  std::string folded = Normalise(text);
  if (folded.size() < lld::kMinGammaTextLength) return ParseGammaResult::kWrongLength;
  lld::GammaTable parsed{};
  if (!lld::ParseGammaText(folded, parsed, false)) return ParseGammaResult::kBadValue;
  std::copy_n(parsed.begin(), lld::kGammaEntries, destination.begin());
  return ParseGammaResult::kOk;
}

}  // namespace progress_view
