// The value rules: Range values on their grid and Frame values inside the
// document source's limits.
#include "lld/settings/settings_validation.h"

#include <algorithm>
#include <array>

#include "lld/settings/decimal_value.h"
#include "lld/settings/settings_xml.h"

namespace lld {
namespace {

// Frame values are thousandths of an inch; far beyond any page, yet never
// near an overflow of the sums below.
constexpr std::int64_t kFrameValueBound = 1'000'000'000'000;

// A whole number, bounded; nullopt for any other text.
std::optional<std::int64_t> WholeNumber(const std::string& text) {
  std::optional<MicroValue> value = ParseDecimalMicros(text);
  if (!value || value->micros % kMicrosPerUnit != 0) return std::nullopt;
  // Large numbers are held to the bound, not refused. With each term at most 10^12 in size, a sum
  // such as top + length stays within 2 * 10^12 and lines * 1000 within 10^15, both well inside 64
  // bits.
  return std::clamp(value->micros / kMicrosPerUnit, -kFrameValueBound, kFrameValueBound);
}

// A Range attribute of the supported document, in millionths.
std::optional<std::int64_t> GridAttribute(const xmlNode* value, const char* name) {
  std::optional<std::string> text = sx::Attr(value, name);
  if (!text) return std::nullopt;
  std::optional<MicroValue> parsed = ParseDecimalMicros(*text);
  // A saturated number is not the one written, and a grid built on it would be wrong.
  if (!parsed || parsed->saturated) return std::nullopt;
  return parsed->micros;
}

}  // namespace

LLDError SettingsValidation::ApplyRanges() {
  for (xmlNode* clientRange : sx::Select(c_, nullptr, "//Range")) {
    if (LLDError failure = ApplyRange(clientRange); failure != LLD_OK) return failure;
  }
  return LLD_OK;
}

LLDError SettingsValidation::ApplyRange(xmlNode* clientRange) {
  xmlNode* supported = Counterpart(clientRange);
  if (supported == nullptr) return LLD_OK;
  std::string path = PathText(PathOf(clientRange));
  xmlNode* target = sx::Child(supported, "Value");
  if (target == nullptr) {
    log_.Error("SetCurrent failed because of bad Supported settings XML - %s", path.c_str());
    return LLD_ERR_UNEXPECTED;
  }
  // The tests below are split so that a bad grid gives one message: a missing Minimum hides the
  // others, and the step is judged once both ends are known. All of them end in the same return.
  std::optional<std::int64_t> minimum = GridAttribute(target, "Minimum");
  std::optional<std::int64_t> maximum = GridAttribute(target, "Maximum");
  std::optional<std::int64_t> step = GridAttribute(target, "Step");
  if (!minimum) log_.Error("SetCurrent failed because of bad Supported settings XML(Min) - %s", path.c_str());
  if (minimum && !maximum) log_.Error("SetCurrent failed because of bad Supported settings XML(Max) - %s", path.c_str());
  // A grid needs a positive step and room between its ends.
  if (minimum && maximum && (!step || *step <= 0 || *maximum < *minimum)) {
    log_.Error("SetCurrent failed because of bad Supported settings XML(Step) - %s", path.c_str());
  }
  if (!minimum || !maximum || !step || *step <= 0 || *maximum < *minimum) return LLD_ERR_UNEXPECTED;

  // The client's value is looked at after the grid has proved usable, so a bad description is
  // reported as such even when the value is bad too.
  xmlNode* sent = sx::Child(clientRange, "Value");
  if (sent == nullptr) {
    log_.Error("SetCurrent failed because of bad Range (no value)- %s", path.c_str());
    return LLD_ERR_INVALID_XML;
  }
  std::optional<MicroValue> parsed = ParseDecimalMicros(sx::Text(sent));
  if (!parsed) {
    log_.Error("SetCurrent failed because of bad Range (not a number)- %s", path.c_str());
    return LLD_ERR_INVALID_XML_VALUE;
  }
  // In 128 bits: the distances below can exceed 64 bits.
  using Wide = __int128;
  Wide x = parsed->micros, lo = *minimum, hi = *maximum, grid = *step;
  Wide top = lo + (hi - lo) / grid * grid;  // the highest value on the grid
  Wide chosen = x;
  // With Minimum 0, Maximum 10 and Step 3 the top is 9, so 10 becomes 9, 8 becomes 6 and -1
  // becomes 0.
  if (x < lo) {
    chosen = lo;
  } else if (x > top) {
    chosen = top;
  } else if ((x - lo) % grid != 0) {
    chosen = lo + (x - lo) / grid * grid;
  }
  // A saturated value counts as changed even if it lands on the grid, since it is not the number
  // that was sent.
  if (chosen != x || parsed->saturated) {
    log_.Error("SetCurrent failed because of bad Range (value out of range)- %s", path.c_str());
    Adjusted();
  }
  // chosen lies between Minimum and Maximum, which both came from 64 bits, so the narrowing loses
  // nothing. An unchanged value is written too.
  if (!sx::SetText(target, FormatGridValue(static_cast<std::int64_t>(chosen), *step, *minimum))) {
    log_.Error("SetCurrent failed because SetString failed- %s", path.c_str());
    return LLD_ERR_UNEXPECTED;
  }
  return LLD_OK;
}

LLDError SettingsValidation::ApplyFrames() {
  for (xmlNode* clientFrame : sx::Select(c_, nullptr, "//Frame")) {
    if (LLDError failure = ApplyFrame(clientFrame); failure != LLD_OK) return failure;
  }
  return LLD_OK;
}

std::optional<std::int64_t> SettingsValidation::FrameLimit(xmlNode* limits, const char* name) {
  xmlNode* element = sx::Child(limits, name);
  if (element == nullptr) return std::nullopt;
  return WholeNumber(sx::Text(element));
}

// Tries the limits in order: LongLengthLines, LongLengthAtDPI, LongLength, then Length. The first
// two need a known resolution and are skipped when it is 0. found tells a missing limit from a
// length of 0.
std::int64_t SettingsValidation::MaxLength(xmlNode* limits, xmlNode* supportedFrame, const NodePath& sourcePath,
                                           bool& found) {
  found = true;
  std::int64_t resolution = 0;
  // The resolution comes from the mark in the supported document, so ApplyEnums has to run before
  // the frames for the client's choice to count.
  if (xmlNode* current = sx::SelectFirst(s_, supportedFrame, "../Resolutions/Enum/Value[@IsCurrent=\"true\"]")) {
    resolution = WholeNumber(sx::Text(current)).value_or(0);
  }
  std::optional<std::int64_t> longLength = FrameLimit(limits, "LongLength");
  if (std::optional<std::int64_t> lines = FrameLimit(limits, "LongLengthLines"); lines && resolution > 0) {
    // Lines times 1000 over lines per inch gives thousandths of an inch: 14000 lines at 200 allow
    // 70000, or LongLength if that is less.
    std::int64_t length = *lines * 1000 / resolution;
    return longLength ? std::min(length, *longLength) : length;
  }
  xmlNode* atDpi = sx::Child(limits, "LongLengthAtDPI");
  if (atDpi != nullptr && resolution > 0) {
    std::int64_t atDpiLength = WholeNumber(sx::Text(atDpi)).value_or(0);
    std::size_t selected = 0;
    if (xmlNode* source = FindByPath(before_, sourcePath)) {
      // Sources are counted in before_, not in the document being edited; more than one set picks
      // the duplex threshold. If the document source is not found there, the count stays 0 and the
      // simplex one applies.
      selected = sx::Select(before_, source, ".//Item [@Name='ImageSource'][@IsSet='true']").size();
    }
    std::optional<std::string> threshold = sx::Attr(atDpi, selected > 1 ? "DuplexResolution" : "SimplexResolution");
    // From the threshold upwards atDpiLength applies, below it LongLength if there is one. A
    // missing threshold reads as 0, which every resolution that gets here exceeds.
    if (resolution >= (threshold ? WholeNumber(*threshold).value_or(0) : 0)) return atDpiLength;
    return longLength.value_or(atDpiLength);
  }
  if (longLength) return *longLength;
  if (std::optional<std::int64_t> length = FrameLimit(limits, "Length")) return *length;
  found = false;
  return 0;
}

LLDError SettingsValidation::ApplyFrame(xmlNode* clientFrame) {
  xmlNode* supported = Counterpart(clientFrame);
  if (supported == nullptr) return LLD_OK;
  NodePath path = PathOf(clientFrame);
  std::string pathText = PathText(path);

  // The limits of the frame's document source.
  NodePath sourcePath;
  // The steps before ImageSources name the document source. A path without that step is copied
  // whole, so the size test below yields null limits and the frame is refused.
  for (const PathStep& step : path) {
    if (step.name == "ImageSources") break;
    sourcePath.push_back(step);
  }
  NodePath limitsPath = sourcePath;
  limitsPath.push_back(PathStep{"Limits", std::nullopt, std::nullopt});
  xmlNode* limits = sourcePath.size() < path.size() ? FindByPath(s_, limitsPath) : nullptr;
  if (limits == nullptr) {
    log_.Error("SetCurrent failed because of bad Supported settings XML - %s", pathText.c_str());
    return LLD_ERR_UNEXPECTED;
  }
  std::optional<std::int64_t> maxW = FrameLimit(limits, "Width");
  if (!maxW) {
    log_.Error("SetCurrent failed because of bad Supported settings(Frame.Width) - %s", pathText.c_str());
    return LLD_ERR_UNEXPECTED;
  }
  bool haveLength = false;
  std::int64_t maxL = MaxLength(limits, supported, sourcePath, haveLength);
  if (!haveLength) {
    log_.Error("SetCurrent failed because of bad Supported settings(Frame.Length) - %s", pathText.c_str());
    return LLD_ERR_UNEXPECTED;
  }
  std::optional<std::int64_t> minW = FrameLimit(limits, "MinWidth");
  std::optional<std::int64_t> minL = FrameLimit(limits, "MinLength");
  if (!minW || !minL) {
    log_.Error(!minW ? "SetCurrent failed because of bad Supported settings(Frame.MinWidth) - %s"
                     : "SetCurrent failed because of bad Supported settings(Frame.MinLength) - %s",
               pathText.c_str());
    return LLD_ERR_UNEXPECTED;
  }

  // A value the client left out keeps the one S has (missing there too: -1,
  // which the limits below correct).
  static constexpr std::array<const char*, 4> kNames{"Top", "Left", "Length", "Width"};
  std::array<std::int64_t, 4> values{};
  for (std::size_t k = 0; k < kNames.size(); ++k) {
    if (xmlNode* sent = sx::Child(clientFrame, kNames[k])) {
      std::optional<std::int64_t> number = WholeNumber(sx::Text(sent));
      if (!number) {
        log_.Error("SetCurrent failed because of bad Frame.%s value - %s", kNames[k], pathText.c_str());
        return LLD_ERR_INVALID_XML_VALUE;
      }
      values[k] = *number;
    } else {
      xmlNode* kept = sx::Child(supported, kNames[k]);
      values[k] = kept ? WholeNumber(sx::Text(kept)).value_or(-1) : -1;
    }
  }
  // These are references into values, so the corrections below reach the loop that writes them.
  // Their order has to match kNames.
  auto& [top, left, length, width] = values;
  // Top and Left are settled first because the length and width tests build on them. A start has
  // to leave room for the smallest frame: with maxL 14000 and minL 2000, a top of 13000 exceeds
  // 12000 and becomes 0.
  if (top < 0 || top > maxL - *minL) {
    log_.Error("SetCurrent failed because of bad Frame.Top value - %s", pathText.c_str());
    Adjusted();
    top = 0;
  }
  if (left < 0 || left > *maxW - *minW) {
    log_.Error("SetCurrent failed because of bad Frame.Left value - %s", pathText.c_str());
    Adjusted();
    left = 0;
  }
  if (length < *minL || top + length > maxL) {
    log_.Error("SetCurrent failed because of bad Frame.Length value - %s", pathText.c_str());
    Adjusted();
    // Too long is cut to the room left, too short is raised to the minimum: with top 1000 and maxL
    // 14000, a length of 15000 becomes 13000.
    length = top + length > maxL ? maxL - top : *minL;
  }
  if (width < *minW || left + width > *maxW) {
    log_.Error("SetCurrent failed because of bad Frame.Width value - %s", pathText.c_str());
    Adjusted();
    width = left + width > *maxW ? *maxW - left : *minW;
  }
  // All four are written, including those kept from before, so each element exists when the
  // overscan step looks it up.
  for (std::size_t k = 0; k < kNames.size(); ++k) {
    xmlNode* element = sx::Child(supported, kNames[k]);
    if (element == nullptr) element = sx::AddChild(supported, kNames[k]);
    if (element == nullptr || !sx::SetText(element, std::to_string(values[k]))) {
      log_.Error("SetCurrent failed to set Frame.%s - %s", kNames[k], pathText.c_str());
      return LLD_ERR_UNEXPECTED;
    }
  }

  // Overscan per edge: absent or empty means "Off"; unknown words change nothing.
  for (const char* name : {"Top", "Left", "Width", "Length"}) {
    xmlNode* sent = sx::Child(clientFrame, name);
    // An edge the client left out keeps its OverScan.
    if (sent == nullptr) continue;
    std::string overscan = sx::Attr(sent, "OverScan").value_or("");
    if (overscan.empty()) overscan = "Off";
    if (overscan != "Off" && overscan != "On" && overscan != "Auto") continue;
    if (!sx::SetAttr(sx::Child(supported, name), "OverScan", overscan)) return LLD_ERR_UNEXPECTED;
  }
  return LLD_OK;
}

}  // namespace lld
