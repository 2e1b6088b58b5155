// One document source of the current settings into the scan window, its tone
// tables and its matrix.
#include <algorithm>
#include <cstring>

#include "common/logging/func_trace.h"
#include "common/xml/xml_text.h"
#include "lld/settings/decimal_value.h"
#include "lld/settings/gamma_transfer.h"
#include "lld/settings/node_path.h"
#include "lld/settings/oem_settings.h"
#include "lld/settings/oem_settings_cache.h"
#include "lld/settings/settings_xml.h"

namespace lld {
namespace {

// Converts one document source of the current settings into a scan window, tone tables and a
// matrix. ConvertXmlToSettingsForSource reads feeder options, image sides, stream, frame and tone
// values, then works out the geometry with the help of the ability record and the supported
// document's width limit. AddExtraLines adjusts a feeder window for overscan, and ApplyToneCurve
// runs the tables through GammaTransfer. The window is built locally and handed out at the end, so
// a failure leaves out.window alone, while out.tables may already be partly filled.
constexpr std::size_t kHalftoneCountOffset = 106;
constexpr std::size_t kPixelBoundaryOffset = 108;
constexpr std::size_t kCapability6Offset = 118;
constexpr std::uint32_t kAddsExtraLines = 0x80;
constexpr std::size_t kFlatbedLengthOffset = 82;
constexpr std::size_t kBaseUnitOffset = 88;

std::uint8_t AbilityByte(const OEM_ScannerAbilityEx& ability, std::size_t offset) { return ability.bytes[offset]; }

std::uint32_t AbilityWord(const OEM_ScannerAbilityEx& ability, std::size_t offset, std::size_t width) {
  // The word starts as zero and only its first width bytes are filled, which gives the right
  // number on a little-endian machine. Width must not exceed 4. The copy also copes with offsets
  // that are not aligned, such as 118 for a four-byte field.
  std::uint32_t value = 0;
  std::memcpy(&value, ability.bytes + offset, width);
  return value;
}

// Lookups below a node. Integers read as the C run time reads them.
class Lookup {
 public:
  Lookup(xmlDoc* doc, xmlNode* under) : doc_(doc), under_(under) {}
  xmlNode* Node(const std::string& xpath) const { return sx::SelectFirst(doc_, under_, xpath); }
  std::optional<std::string> Text(const std::string& xpath) const {
    xmlNode* node = Node(xpath);
    if (node == nullptr) return std::nullopt;
    return sx::Text(node);
  }
  std::optional<long long> Int(const std::string& xpath) const {
    std::optional<std::string> text = Text(xpath);
    if (!text) return std::nullopt;
    // Nullopt stands for missing text only; text that is not a number still yields whatever
    // TextToInt makes of it.
    return common::TextToInt(*text);
  }
  long long IntOr(const std::string& xpath, long long fallback) const { return Int(xpath).value_or(fallback); }

 private:
  xmlDoc* doc_;
  xmlNode* under_;
};

// Index 0 is red, 1 green and 2 blue, in step with the three gamma tables. The default black and
// white levels clip nothing.
struct ToneParameters {
  std::array<int, 3> brightness{128, 128, 128};
  std::array<int, 3> contrast{128, 128, 128};
  std::array<double, 3> gamma{1.0, 1.0, 1.0};
  int black = 0;
  int white = 255;
};

void ApplyToneCurve(std::array<GammaTable, 3>& tables, const ToneParameters& tone) {
  for (std::size_t k = 0; k < 3; ++k) {
    for (std::uint8_t& byte : tables[k]) {
      // The table's own byte is the input, so the curve works on top of the gamma table that came
      // with the document.
      int value = GammaTransfer(byte, tone.brightness[k], tone.contrast[k], tone.gamma[k]);
      // The levels clip without stretching the range between them: with black at 10, a value of 9
      // becomes 0 and 10 stays 10.
      if (value < tone.black) value = 0;
      if (value > tone.white) value = 255;
      byte = static_cast<std::uint8_t>(value);
    }
  }
}

}  // namespace

void CScannerSettings_TR_OEM::AddExtraLines(WindowDescription& window, const OEM_ScannerAbilityEx& ability) {
  std::uint32_t base = AbilityWord(ability, kBaseUnitOffset, 2);
  std::uint32_t flags = WindowField(window, kWindowFlagsOffset);
  // Without a base unit the scanner tells nothing about extra lines.
  if (base == 0 || (flags & (kOverscanTop | kOverscanBottom)) == 0) return;
  std::int64_t yRes = window.scan_parameter.YRes;
  // Lengths in thousandths of an inch become lines: 11000 at 300 dpi is 3300.
  std::int64_t ceiling = static_cast<std::int64_t>(m_dwMaxDocumentLength) * yRes / 1000;
  // Top must still be in thousandths of an inch here. The conversion rewrites it in 1/300 inch
  // only after this call.
  std::int64_t topLines = static_cast<std::int64_t>(window.scan_parameter.Top) * yRes / 1000;
  auto extend = [&](std::uint32_t length, std::size_t offset) {
    // The base unit is the number of length units per inch: with a base of 1200, a length of 150
    // at 300 dpi is 37 lines, rounded down.
    std::int64_t lines = static_cast<std::int64_t>(length) * yRes / base;
    // The field is read anew on each call, so the bottom lines are added to a count that already
    // holds the top lines.
    std::int64_t deliver = static_cast<std::int64_t>(WindowField(window, kLinesToDeliverOffset)) + lines;
    SetWindowField(window, offset, static_cast<std::uint32_t>(lines));
    // Only the lines to deliver are capped; the field for the extra lines keeps the full count.
    // With a ceiling of 3300 and no top offset, 3290 + 37 becomes 3300.
    if (deliver + topLines > ceiling) deliver = std::max<std::int64_t>(ceiling - topLines, 0);
    SetWindowField(window, kLinesToDeliverOffset, static_cast<std::uint32_t>(deliver));
  };
  if (flags & kOverscanTop) extend(m_dwTopExtraLength, kLeadingExtraLinesOffset);
  if (flags & kOverscanBottom) extend(m_dwBottomExtraLength, kTrailingExtraLinesOffset);
}

bool CScannerSettings_TR_OEM::ConvertXmlToSettingsForSource(xmlDoc* current, xmlNode* source, bool flatbed,
                                                            SourceResult& out) {
  bool result = false;
  KES_TRACE_METHOD(trace, "ConvertXmlToSettingsForSource");
  if (trace) trace->SetReturnBool(&result, "flatbed = %d", flatbed ? 1 : 0);
  // One copy serves the whole conversion, so a record stored meanwhile by another thread cannot
  // mix with this one.
  const OEM_ScannerAbilityEx ability = GetAbilityCache();
  auto fail = [&](const char* message) {
    KES_LOG_ERROR("%s", message);
    return false;
  };
  WindowDescription window{};
  OEM_ScanParameter& scan = window.scan_parameter;
  scan.ExtIndex = 1;
  scan.ExtSize = 2;
  scan.ExtScanParam = 0x9000;
  scan.HTPatternNo = 1;
  scan.Highlight = 255;
  scan.Shadow = 0;
  scan.RExposure = scan.GExposure = scan.BExposure = 100;
  std::uint32_t flags = 0;
  Lookup inSource(current, source);

  std::optional<std::string> mode = inSource.Text("OperatingModes/Enum/Value[@IsCurrent=\"true\"]");
  if (!mode) return fail("ConvertXmlToSettings cannot find current Operation mode for main source");
  if (*mode == "Continuous" && !flatbed) flags |= kContinuous;
  // Comparing a missing text with a string is simply false, so this setting, AutoFeed and
  // FeederAlignment may be absent, unlike the operating mode.
  if (inSource.Text("LengthDetection/Enum/Value[@IsCurrent=\"true\"]") == "On" && !flatbed) flags |= kLengthDetection;
  // A flatbed leaves the member alone, so when it is converted after the feeder, the feeder's
  // answer survives for the caller.
  if (!flatbed) m_bAutoFeedOff = inSource.Text("AutoFeed/IsEnabled/Enum/Value[@IsCurrent=\"true\"]") == "Off";
  bool centring = inSource.Text("FeederAlignment/Enum/Value[@IsCurrent=\"true\"]") == "Center";

  // The width limit lives in the supported document only.
  long long widthLimit = 0;
  // DeriveCurrentSettings strips the Limits elements, so the same source is looked up by its path
  // in the supported document. When the lookup fails, the limit stays 0 and the conversion is
  // refused.
  if (xmlNode* supportedSource = FindByPath(SupportedForConversion(), PathOf(source))) {
    widthLimit = Lookup(SupportedForConversion(), supportedSource).IntOr("Limits/Width", 0);
  }
  if (widthLimit == 0) return fail("ConvertXmlToSettings cannot find Limits/Width");

  if (xmlNode* dfd = inSource.Node("Sensors/List/Item[@Type=\"DFD\"]")) {
    Lookup sensor(current, dfd);
    std::optional<long long> sensitivity = sensor.Int("Sensitivities/Range/Value");
    if (!sensitivity || *sensitivity < 0 || *sensitivity > 2) return fail("ConvertXmlToSettings cannot find DFD sensitivity");
    // Sensitivity 1 gives 0, while 0 and 2 both give 128.
    scan.UltraSonicIntension = *sensitivity == 1 ? 0 : 128;
    std::optional<std::string> enabled = sensor.Text("IsEnabled");
    if (!enabled) return fail("ConvertXmlToSettings cannot find DFD state");
    if (*enabled == "On") scan.ExtScanParam |= 0x10;
    std::optional<std::string> action = sensor.Text("Action");
    if (!action) return fail("ConvertXmlToSettings cannot find DFD action mode");
    // Both action bits are cleared first so that at most one ends up set. Any other action leaves
    // both clear, and the bits of 0x9000 and 0x10 are not touched.
    scan.ExtScanParam &= static_cast<std::uint16_t>(~(0x08 | 0x400));
    if (*action == "Stop") scan.ExtScanParam |= 0x08;
    if (*action == "StopAndContinue") scan.ExtScanParam |= 0x400;
  }

  std::vector<xmlNode*> imageSources = sx::Select(current, source, ".//Item[@Name=\"ImageSource\"][@IsSet=\"true\"]");
  if (imageSources.empty()) return fail("ConvertXmlToSettings cannot find current image source");
  bool duplex = imageSources.size() > 1;
  xmlNode* front = imageSources[0];
  xmlNode* back = nullptr;
  if (duplex) {
    std::optional<std::string> secondType = sx::Attr(imageSources[1], "Type");
    if (!secondType) return fail("ConvertXmlToSettings cannot find second image source type");
    // The two sides may come in either order. The first is the front only if the second is the
    // Back; otherwise they change places.
    front = *secondType == "Back" ? imageSources[0] : imageSources[1];
    back = *secondType == "Back" ? imageSources[1] : imageSources[0];
  }
  std::optional<std::string> frontType = sx::Attr(front, "Type");
  if (!frontType) return fail("ConvertXmlToSettings cannot find main image source type");
  // Flatbed comes first in the chain and gives 0 whatever the sides. A feeder gives 4 for two
  // sides, 5 for the back alone and 1 for the front alone.
  scan.ScanMethod = flatbed ? 0 : duplex ? 4 : *frontType == "Back" ? 5 : 1;

  xmlNode* stream = sx::SelectFirst(current, front, ".//Item[@Name=\"Stream\"][@IsSet=\"true\"]");
  if (stream == nullptr) return fail("ConvertXmlToSettings cannot find current stream");
  int bitDepth = common::TextToInt(sx::Attr(stream, "BitDepth").value_or("0"));
  if (bitDepth == 0) return fail("ConvertXmlToSettings cannot find current bit depth");
  // Any depth other than 24 and 8 is handled as one bit. Mode 0 is provisional: the bit depth
  // reduction further down may turn it into 1.
  scan.ScanMode = bitDepth == 24 ? 4 : bitDepth == 8 ? 2 : 0;
  scan.BitPerPixel = bitDepth == 24 ? 24 : bitDepth == 8 ? 8 : 1;
  Lookup inStream(current, stream);

  // The fallback -1 lets a missing value fail the same checks as a negative one. Left and top may
  // be 0, width and length may not.
  long long left = inStream.IntOr("Frame/Left", -1);
  long long top = inStream.IntOr("Frame/Top", -1);
  long long width = inStream.IntOr("Frame/Width", -1);
  long long length = inStream.IntOr("Frame/Length", -1);
  if (left < 0) return fail("ConvertXmlToSettings cannot find Frame.Left");
  if (top < 0) return fail("ConvertXmlToSettings cannot find Frame.Top");
  if (width < 1) return fail("ConvertXmlToSettings cannot find Frame.Width");
  if (length < 1) return fail("ConvertXmlToSettings cannot find Frame.Length");
  scan.Left = static_cast<std::uint16_t>(left);
  scan.Top = static_cast<std::uint16_t>(top);
  scan.Width = static_cast<std::uint16_t>(width);
  scan.Length = static_cast<std::uint16_t>(length & 0xFFFF);
  // The length is split over two 16-bit fields: 70000 gives 1 here and 4464 in Length.
  scan.HiWordLength = static_cast<std::uint16_t>((length >> 16) & 0xFFFF);
  static constexpr std::pair<const char*, std::uint32_t> kEdges[] = {
      {"Frame/Top", kOverscanTop}, {"Frame/Left", kOverscanLeft}, {"Frame/Width", kOverscanRight},
      {"Frame/Length", kOverscanBottom}};
  for (const auto& [edge, bit] : kEdges) {
    // The four nodes exist at this point, because a missing one would have read as -1 and failed
    // above.
    std::optional<std::string> overscan = sx::Attr(inStream.Node(edge), "OverScan");
    if (overscan == "On") flags |= bit;
    // Auto on a single edge turns on overscan for all the bits in kOverscanBits, not just for that
    // edge.
    if (overscan == "Auto") flags |= kOverscanBits;
  }

  long long resolution = inStream.IntOr(".//Resolutions/Enum/Value[@IsCurrent=\"true\"]", 0);
  // The range keeps the value within its 16-bit field and keeps zero out of the divisions by
  // resolution in the geometry below.
  if (resolution < 1 || resolution > 0xFFFF) return fail("ConvertXmlToSettings cannot find current resolution");
  scan.XRes = scan.YRes = static_cast<std::uint16_t>(resolution);

  // Tone tables of a stream: red, green and blue, or gray for all three.
  auto readTables = [&](const Lookup& in, std::array<GammaTable, 3>& tables) {
    static constexpr const char* kColour[][3] = {
        {".//Gamma/EightBit/Red", "ConvertXmlToSettings cannot find red gamma table",
         "ConvertXmlToSettings failed to parse red gamma table"},
        {".//Gamma/EightBit/Green", "ConvertXmlToSettings cannot find green gamma table",
         "ConvertXmlToSettings failed to parse green gamma table"},
        {".//Gamma/EightBit/Blue", "ConvertXmlToSettings cannot find blue gamma table",
         "ConvertXmlToSettings failed to parse blue gamma table"}};
    for (std::size_t k = 0; k < 3; ++k) {
      const char* const* names = kColour[k];
      // The mode is looked up at each call. For the rear side it may have become 1 by then, which
      // still selects the gray table.
      if (scan.ScanMode != 4) {
        static constexpr const char* kGray[3] = {".//Gamma/EightBit/Gray", "ConvertXmlToSettings cannot find gray gamma table",
                                                  "ConvertXmlToSettings failed to parse gray gamma table"};
        names = kGray;
      }
      std::optional<std::string> text = in.Text(names[0]);
      if (!text) return fail(names[1]);
      if (!ParseGamma(*text, tables[k])) return fail(names[2]);
    }
    return true;
  };
  if (!readTables(inStream, out.tables.front)) return false;
  std::optional<std::string> matrix = inStream.Text(".//Matrix/TwelveBitMatrix");
  if (!matrix) return fail("ConvertXmlToSettings failed to find 3x3 matrix");
  if (!ParseMatrix(*matrix, out.tables.matrix)) return fail("ConvertXmlToSettings failed to parse 3x3 matrix");

  std::optional<std::string> invert = inStream.Text(".//Invert/Enum/Value[@IsCurrent=\"true\"]");
  if (!invert) return fail("ConvertXmlToSettings failed to find current Invert value");
  // Decided while a one-bit stream still has mode 0. After the bit depth reduction a halftoned
  // stream has mode 1 and would miss its inversion.
  scan.Invert = *invert == "On" && scan.ScanMode == 0 ? 1 : 0;

  ToneParameters tone;
  // Gamma goes through the strict decimal parser, so a missing text and one with an exponent both
  // fail the conversion.
  auto number = [&](const std::string& xpath, double& value) {
    std::optional<std::string> text = inStream.Text(xpath);
    std::optional<MicroValue> parsed = text ? ParseDecimalMicros(*text) : std::nullopt;
    if (!parsed) return false;
    value = static_cast<double>(parsed->micros) / kMicrosPerUnit;
    return true;
  };
  // Separate channel values count only for colour with an RGBChannel choice. Otherwise one value
  // of each kind serves all three channels.
  if (scan.ScanMode == 4 && inStream.Node(".//RGBChannel/Enum/Value")) {
    static constexpr const char* kChoices[] = {"Main", "Red", "Green", "Blue"};
    std::array<long long, 4> b{}, c{};
    std::array<double, 4> g{};
    for (std::size_t k = 0; k < 4; ++k) {
      std::string depends = std::string("[@DependsOnValue='") + kChoices[k] + "']/Range/Value";
      std::optional<long long> brightness = inStream.Int(".//Brightness" + depends);
      if (!brightness) return fail("ConvertXmlToSettings failed to find current Brightness value");
      std::optional<long long> contrast = inStream.Int(".//Contrast" + depends);
      if (!contrast) return fail("ConvertXmlToSettings failed to find current Contrast value");
      if (!number(".//GammaCorrection" + depends, g[k])) return fail("ConvertXmlToSettings failed to find current Gamma value");
      b[k] = *brightness;
      c[k] = *contrast;
    }
    for (std::size_t k = 0; k < 3; ++k) {
      // Main and channel value add up as distances from the neutral 128: 138 and 118 give 128. The
      // clamp also keeps contrast below 256, so the exponent in GammaTransfer stays well defined.
      tone.brightness[k] = static_cast<int>(std::clamp(b[0] + b[k + 1] - 128, 0LL, 255LL));
      tone.contrast[k] = static_cast<int>(std::clamp(c[0] + c[k + 1] - 128, 0LL, 255LL));
      // Gammas multiply because 1.0 is the neutral value: 2.0 and 0.5 cancel out.
      tone.gamma[k] = g[0] * g[k + 1];
    }
  } else {
    std::optional<long long> brightness = inStream.Int(".//Brightness/Range/Value");
    if (!brightness) return fail("ConvertXmlToSettings failed to find current Brightness value");
    std::optional<long long> contrast = inStream.Int(".//Contrast/Range/Value");
    if (!contrast) return fail("ConvertXmlToSettings failed to find current Contrast value");
    double gamma = 1.0;
    if (!number(".//GammaCorrection/Range/Value", gamma)) return fail("ConvertXmlToSettings failed to find current Gamma value");
    tone.brightness.fill(static_cast<std::uint8_t>(*brightness));
    tone.contrast.fill(static_cast<std::uint8_t>(*contrast));
    tone.gamma.fill(gamma);
  }
  tone.white = static_cast<int>(inStream.IntOr(".//WhiteLevel/Range/Value", 255));
  tone.black = static_cast<int>(inStream.IntOr(".//BlackLevel/Range/Value", 0));

  static constexpr std::pair<const char*, const char*> kExposures[] = {
      {".//Exposure/Red/Range/Value", "ConvertXmlToSettings failed to find current Exposure Red value"},
      {".//Exposure/Green/Range/Value", "ConvertXmlToSettings failed to find current Exposure Green value"},
      {".//Exposure/Blue/Range/Value", "ConvertXmlToSettings failed to find current Exposure Blue value"}};
  std::array<std::uint16_t, 3> exposures{};
  for (std::size_t k = 0; k < 3; ++k) {
    std::optional<long long> exposure = inStream.Int(kExposures[k].first);
    if (!exposure) return fail(kExposures[k].second);
    exposures[k] = static_cast<std::uint16_t>(*exposure);
  }
  scan.RExposure = exposures[0];
  scan.GExposure = exposures[1];
  scan.BExposure = exposures[2];
  std::optional<long long> highlight = inStream.Int(".//Highlight/Range/Value");
  if (!highlight) return fail("ConvertXmlToSettings failed to find current Highlight value");
  std::optional<long long> shadow = inStream.Int(".//Shadow/Range/Value");
  if (!shadow) return fail("ConvertXmlToSettings failed to find current Shadow value");
  scan.Highlight = static_cast<std::uint8_t>(*highlight);
  scan.Shadow = static_cast<std::uint8_t>(*shadow);

  if (scan.ScanMode == 0) {
    std::optional<long long> threshold = inStream.Int(".//Threshold/Range/Value");
    if (!threshold) return fail("ConvertXmlToSettings failed to find current Threshold value");
    // For one-bit modes the threshold is folded into the brightness, so it must happen before the
    // tone curve is applied. With brightness 128, a threshold of 128 gives 127 and a threshold of
    // 28 gives 177: a lower threshold brightens.
    for (int& b : tone.brightness) b = static_cast<int>((b + 255 - *threshold) / 2);
  }
  std::optional<std::string> filter = inStream.Text(".//Filters/Enum/Value[@IsCurrent=\"true\"]");
  if (!filter) return fail("ConvertXmlToSettings failed to find current Filter value");
  // Colour ignores the filter, and a name other than the three colours gives 0.
  scan.ColorFilter = scan.ScanMode == 4 ? 0 : *filter == "Red" ? 1 : *filter == "Green" ? 2 : *filter == "Blue" ? 3 : 0;

  ApplyToneCurve(out.tables.front, tone);

  const int halftones = AbilityByte(ability, kHalftoneCountOffset);
  if (scan.ScanMode == 0) {
    std::optional<std::string> reduction = inStream.Text(".//BitDepthReductions/Enum/Value[@IsCurrent=\"true\"]");
    if (!reduction) return fail("ConvertXmlToSettings failed to find current Bitdepth reduction value");
    if (*reduction == "ErrorDiffusion") {
      scan.ScanMode = 1;
      // The scanner's own patterns are numbered 1 to halftones, and the number after the last one
      // selects error diffusion. The choice of the pixel boundary below relies on this.
      scan.HTPatternNo = static_cast<std::uint8_t>(halftones + 1);
    } else if (reduction->rfind("Halftone", 0) == 0) {
      scan.ScanMode = 1;
      // The document counts patterns from 0 and the window from 1, so "Halftone0" becomes pattern
      // 1.
      int pattern = common::TextToInt(reduction->substr(8)) + 1;
      if (pattern > halftones || pattern < 1) {
        KES_LOG_ERROR("ConvertXmlToSettings failed because of bad HalftoneNum=%d", pattern);
        return false;
      }
      scan.HTPatternNo = static_cast<std::uint8_t>(pattern);
    } else if (*reduction != "Threshold") {
      return fail("ConvertXmlToSettings failed because of unsupported Bitdepth reduction");
    }
  }

  // Geometry, from thousandths of an inch to pixels, lines and 1/300 inch.
  const std::int64_t resX = scan.XRes, resY = scan.YRes;
  const std::int64_t margin = m_dwOverscanMargin;
  std::int64_t topPixels = top * resY / 1000;
  std::int64_t lines = length * resY / 1000;
  // Must be set before AddExtraLines, which adds its lines to this field.
  SetWindowField(window, kLinesToDeliverOffset, static_cast<std::uint32_t>(lines));
  std::int64_t leftEdge = left, spanWidth = width;
  // A centred page starts half of the unused width in: a frame of 8500 under a limit of 11700
  // starts at 1600. A frame with its own left offset is not moved.
  if (!flatbed && left == 0 && centring) leftEdge = (widthLimit - width) / 2;
  // The right edge before any overscan; it stays fixed while the left edge moves.
  std::int64_t end = leftEdge + spanWidth;
  if (flags & kOverscanLeft) {
    leftEdge -= margin;
    if (leftEdge < 0) {
      // The margin is cut at the edge of the bed. Left 100, width 8000 and margin 200 give a left
      // edge of 0 and a width of 8100.
      leftEdge = 0;
      spanWidth = end;
    } else {
      spanWidth += margin;
    }
  }
  // Measured from the left edge as the step above left it, so the order of the two matters. The
  // right edge stops at the width limit.
  if (flags & kOverscanRight) spanWidth = std::min<std::int64_t>(end + margin, widthLimit) - leftEdge;
  // AddExtraLines reads the overscan bits from the window, so they must be stored before the call.
  SetWindowField(window, kWindowFlagsOffset, flags);
  if (!flatbed) {
    if (AbilityWord(ability, kCapability6Offset, 4) & kAddsExtraLines) {
      AddExtraLines(window, ability);
      lines = WindowField(window, kLinesToDeliverOffset);
    }
  } else {
    // The ability record gives the flatbed length in 1/300 inch. It passes through thousandths and
    // is rounded down twice: 3508 becomes 11693 and then 3507 lines at 300 dpi.
    std::int64_t maxLines = (static_cast<std::int64_t>(AbilityWord(ability, kFlatbedLengthOffset, 2)) * 1000 / 300) * resY / 1000;
    std::int64_t over = margin * resY / 1000;
    std::int64_t bottom = lines + topPixels;
    if (flags & kOverscanTop) {
      topPixels -= over;
      if (topPixels < 0) {
        topPixels = 0;
        lines = bottom;
      } else {
        lines += over;
      }
    }
    // Computed from the bottom edge, so it holds whether or not the top has moved. The bed's last
    // line is the limit.
    if (flags & kOverscanBottom) lines = std::min(bottom + over, maxLines) - topPixels;
    SetWindowField(window, kLinesToDeliverOffset, static_cast<std::uint32_t>(std::max<std::int64_t>(lines, 0)));
    // For a flatbed the overscan is now part of the geometry, so its bits are removed from the
    // window. A feeder window keeps them.
    SetWindowField(window, kWindowFlagsOffset, flags & ~kOverscanBits);
  }
  lines = std::max<std::int64_t>(lines, 0);
  scan.LineNum = static_cast<std::uint16_t>(lines & 0xFFFF);
  scan.HiWordLineNum = static_cast<std::uint16_t>((lines >> 16) & 0xFFFF);
  std::int64_t pixels = std::max<std::int64_t>(spanWidth, 0) * resX / 1000;
  // The ability record holds one boundary byte per kind of output: 0 for threshold, 1 for gray, 2
  // for colour, 3 for a halftone pattern and 4 for error diffusion.
  std::size_t boundaryAt = scan.ScanMode == 0 ? 0 : scan.ScanMode == 2 ? 1 : scan.ScanMode == 4 ? 2
                           : scan.HTPatternNo >= halftones + 1 ? 4 : 3;
  int boundary = AbilityByte(ability, kPixelBoundaryOffset + boundaryAt);
  const std::int64_t framePixels = pixels;
  // Rounds up to the next multiple: 2550 pixels with a boundary of 16 become 2560, and 10 is
  // stored as padding. A boundary of 0 or 1 changes nothing, which also avoids dividing by 0.
  if (boundary > 1) pixels = (pixels + boundary - 1) / boundary * boundary;
  SetWindowField(window, kPaddingPixelsOffset, static_cast<std::uint32_t>(std::max<std::int64_t>(pixels - framePixels, 0)));
  scan.PixelNum = static_cast<std::uint16_t>(pixels);
  // One-bit lines are packed eight pixels to a byte: 2560 pixels take 320 bytes, against 2560 in
  // gray and 7680 in colour.
  std::uint32_t bytesPerLine = scan.ScanMode <= 1 ? (scan.PixelNum + 7) / 8
                               : scan.ScanMode == 2 ? scan.PixelNum : scan.PixelNum * 3u;
  SetWindowField(window, kBytesPerLineOffset, bytesPerLine);
  // From here on the frame fields change from thousandths to 1/300 inch. The value is first
  // rounded down to a whole pixel, so 1234 at 200 dpi is pixel 246 and is stored as 369.
  scan.Left = static_cast<std::uint16_t>((leftEdge * resX / 1000) * 300 / resX);
  scan.Top = static_cast<std::uint16_t>(topPixels * 300 / resY);
  // Taken from the padded pixel count, so the width covers the padding as well.
  scan.Width = static_cast<std::uint16_t>(scan.PixelNum * 300 / resX);
  std::int64_t length300 = lines * 300 / resY;
  scan.Length = static_cast<std::uint16_t>(length300 & 0xFFFF);
  scan.HiWordLength = static_cast<std::uint16_t>((length300 >> 16) & 0xFFFF);

  // The rear side: the stream of the same kind, with the front's tone curve.
  if (duplex) {
    const char* kind = scan.ScanMode <= 1 ? "Mono" : scan.ScanMode == 2 ? "Gray" : "Color";
    // Matches on the stream's type alone, without asking for IsSet.
    xmlNode* rear = sx::SelectFirst(current, back, std::string(".//Item[@Name=\"Stream\"][@Type=\"") + kind + "\"]");
    // One window scans both sides in one mode. A back side asked in another
    // mode stays asked (a client may set the sides one after the other) and
    // the scan refuses it; turning the window simplex would drop a side.
    if (rear == nullptr) {
      out.tables.backModeDiffers = true;
    } else {
      if (!readTables(Lookup(current, rear), out.tables.back)) return false;
      // The rear side has gamma tables of its own, but its brightness, contrast, gamma and levels
      // are those read from the front stream.
      ApplyToneCurve(out.tables.back, tone);
    }
  }
  out.window = window;
  result = true;
  return result;
}

}  // namespace lld
