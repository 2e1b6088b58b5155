// Filling the result template of one chunk from the window, the job's
// counters and the current settings.
#include <cstdio>
#include <string>

#include "lld/device/block_metadata.h"
#include "lld/settings/store_node_path.h"
#include "lld/util/msxml6_store_bstr.h"
#include "platform/text/utf.h"

namespace lld {
namespace {

// Byte of ScannerAbilityEx whose top bit says the scanner reads past the page edges.
constexpr std::size_t kOverscanAbilityByte = 118;
constexpr std::uint8_t kOverscanAbilityBit = 0x80;
constexpr std::uint8_t kScanMethodNoFeeder = 0;
constexpr std::uint8_t kScanMethodDuplex = 4;

// Paths and values here are ASCII.
std::u16string Wide(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// An XPath string literal of the text; nullopt when it holds both quote kinds.
std::optional<std::string> XPathLiteral(std::string_view text) {
  if (text.find('"') == std::string_view::npos) return "\"" + std::string(text) + "\"";
  if (text.find('\'') == std::string_view::npos) return "'" + std::string(text) + "'";
  return std::nullopt;
}

// The ID in `[@ID="..."]` right after `marker`, searched from `pos`; `pos`
// moves past it.
bool CutId(std::string_view path, std::size_t& pos, std::string_view marker, const std::string& name, std::string& id,
           std::string& failure) {
  std::size_t at = path.find(marker, pos);
  if (at == std::string_view::npos) {
    failure = "strTemp.find(" + name + ") failed";
    return false;
  }
  at += marker.size();
  constexpr std::string_view kIdPredicate = "[@ID=\"";
  std::size_t end = std::string_view::npos;
  if (path.substr(at, kIdPredicate.size()) == kIdPredicate) {
    at += kIdPredicate.size();
    end = path.find('"', at);
  }
  if (end == std::string_view::npos || end == at) {
    failure = "strTemp.find(" + name + " ID) failed";
    return false;
  }
  id = std::string(path.substr(at, end - at));
  pos = end + 1;
  return true;
}

class MetadataBuilder {
 public:
  MetadataBuilder(const BlockMetadataInput& in, std::string& failure) : in_(in), failure_(failure) {}

  bool Build(const char16_t* templateXml, const char16_t* currentSettings, platform::Bstr& out) {
    if (!result_.LoadXML(templateXml) || !result_.GoToRoot()) return Fail("ParseXML(strMetaData) failed");
    if (!settings_.LoadXML(currentSettings)) return Fail("ParseXML(strCurrenSet) failed");
    if (!Address() || !Geometry() || !SelectStream() || !StreamNames() || !FormatFields() || !BitDepthAndWidth() ||
        !Frame() || !BlankPage() || !Gamma()) {
      return false;
    }
    if (!result_.GetXML(out)) return Fail("GetXML() failed");
    return true;
  }

 private:
  bool Fail(std::string reason) {
    failure_ = std::move(reason);
    return false;
  }

  bool SetNumber(const char16_t* path, std::uint64_t value) {
    return result_.SetText(path, Wide(std::to_string(value)).c_str());
  }
  bool SetNumber(const char16_t* path, std::uint64_t value, const char* what) {
    return SetNumber(path, value) || Fail(std::string("SetInt(") + what + ") failed");
  }
  bool SetString(const char16_t* path, const char16_t* text, const char* what) {
    return result_.SetText(path, text) || Fail(std::string("SetString(") + what + ") failed");
  }

  std::uint32_t SideLines() const { return in_.job.bRearSide ? in_.job.dwRearLines : in_.job.dwFrontLines; }
  const char16_t* SideText() const { return in_.job.bRearSide ? u"Back" : u"Front"; }

  bool Address() {
    const OEM_ScanParameter& scan = in_.window.scan_parameter;
    if (!SetNumber(u"/Result/EstimateLength", WindowField(in_.window, kLinesToDeliverOffset), "EstimateLength") ||
        !SetNumber(u"/Result/Address/Page", in_.job.dwPageNumber, "Page") ||
        !SetNumber(u"/Result/Address/Image", in_.job.dwImageNumber, "Image") ||
        !SetString(u"/Result/Address/Side", SideText(), "Side")) {
      return false;
    }
    // The side's count already holds this block; a block larger than its side
    // would give a wrapped offset.
    if (in_.dwLines > SideLines()) return Fail("SetInt(LineOffset) failed");
    if (!SetNumber(u"/Result/Address/LineOffset", SideLines() - in_.dwLines, "LineOffset") ||
        !SetNumber(u"/Result/Address/NumberOfLines", in_.dwLines, "NumberOfLines") ||
        !SetString(u"/Result/Address/ScanMode", scan.ScanMethod == kScanMethodDuplex ? u"Duplex" : u"Simplex",
                   "ScanMode")) {
      return false;
    }
    bool overscan = (WindowField(in_.window, kWindowFlagsOffset) & (kOverscanTop | kOverscanBottom)) != 0 &&
                    (in_.ability.bytes[kOverscanAbilityByte] & kOverscanAbilityBit) != 0 &&
                    scan.ScanMethod != kScanMethodNoFeeder;
    if (!SetString(u"/Result/Address/OverScan", overscan ? u"On" : u"Off", "OverScan")) return false;
    // The template's interface ids are another model's; the device's own are known.
    if (in_.dwVendorId != 0 && !SetString(u"/Result/Address/USB_VID", Hex4(in_.dwVendorId).c_str(), "USB_VID")) {
      return false;
    }
    return in_.dwProductId == 0 || SetString(u"/Result/Address/USB_PID", Hex4(in_.dwProductId).c_str(), "USB_PID");
  }

  static std::u16string Hex4(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
    return Wide(text);
  }

  bool Geometry() {
    const OEM_ScanParameter& scan = in_.window.scan_parameter;
    std::uint32_t length = 0;
    // The length is the lines the side delivered, trim or not: a reader
    // sizes its image by it.
    if (in_.bEndOfImage) length = SideLines();
    return SetNumber(u"/Result/Format/BytesPerLine", WindowField(in_.window, kBytesPerLineOffset), "BytesPerLine") &&
           SetNumber(u"/Result/ImageDimensions/Length", length, "Length") &&
           SetNumber(u"/Result/Resolutions/X", scan.XRes, "Resolutions/X") &&
           SetNumber(u"/Result/Resolutions/Y", scan.YRes, "Resolutions/Y");
  }

  // Settings store context := the set stream of the side's image source.
  bool SelectStream() {
    if (!settings_.GoToRoot()) return Fail("SeekRootNode() failed");
    // The ID is quoted safely: it must never change what the query selects.
    std::optional<std::string> id = XPathLiteral(in_.strSourceID);
    std::string source = "//Item[@Name=\"DocumentSource\"][@ID=" + id.value_or("\"\"") + "]";
    if (!id || !settings_.SelectNode(Wide(source).c_str())) return Fail("SetContext(" + source + ") failed");
    std::u16string image =
        u".//Item[@Name=\"ImageSource\"][@Type=\"" + std::u16string(SideText()) + u"\"][@IsSet=\"true\"]";
    if (!settings_.SelectNode(image.c_str())) {
      return Fail("SetContext(.//Item[@Name=\"ImageSource\"][@IsSet=\"true\"]) failed");
    }
    if (!settings_.SelectNode(u".//Item[@Name=\"Stream\"][@IsSet=\"true\"]")) {
      return Fail("SetContext(.//Item[@Name=\"Stream\"][@IsSet=\"true\"]) failed");
    }
    return true;
  }

  bool StreamNames() {
    std::string path = GetNodePath(settings_).to_utf8().value_or("");
    std::optional<StreamIds> ids = StreamIdsFromNodePath(path, failure_);
    if (!ids) return false;
    if (!SetString(u"/Result/Address/DocumentSource", Wide16(ids->documentSource).c_str(), "DocumentSource") ||
        !SetString(u"/Result/Address/ImageSource", Wide16(ids->imageSource).c_str(), "ImageSource") ||
        !SetString(u"/Result/Address/Stream", Wide16(ids->stream).c_str(), "Stream")) {
      return false;
    }
    std::uint32_t image = in_.job.dwPageNumber;
    if (in_.strSourceID == "ADF") image = image >= in_.job.dwFeederReadyPages ? image - in_.job.dwFeederReadyPages : 0;
    return SetNumber(u"/Result/Address/ImageFromTheStream", image, "ImageInTheStream");
  }

  // IDs are the settings' own text: any character may be in them.
  static std::u16string Wide16(const std::string& utf8) { return platform::utf8_to_utf16(utf8).value_or(u""); }

  // Copies the text at a path below the Format element into the result.
  bool CopyFormat(const char* settingsPath, const char16_t* resultPath, const char* what,
                  platform::Bstr* keep = nullptr) {
    platform::Bstr value;
    if (!settings_.GetText(Wide(settingsPath).c_str(), value)) {
      return Fail(std::string("GetString(") + settingsPath + ") failed");
    }
    if (!SetString(resultPath, value.is_null() ? u"" : value.get(), what)) return false;
    if (keep != nullptr) *keep = std::move(value);
    return true;
  }

  bool FormatFields() {
    if (!settings_.SelectNode(u"Format")) return Fail("SetContext(Format) failed");
    platform::Bstr pixels;
    if (!CopyFormat("Pixels/Enum/Value[@IsCurrent=\"true\"]", u"/Result/Format/Pixels", "Pixels", &pixels)) {
      return false;
    }
    // Single-channel pixels have no interleave: the template's stays.
    if (pixels.view() != u"SingleChannel" &&
        !CopyFormat("Interleaves/Enum/Value[@IsCurrent=\"true\"]", u"/Result/Format/Interleave", "Interleave")) {
      return false;
    }
    constexpr const char* kAlignment = "Alignments/Range/Value";
    int alignment = settings_.GetTextInt(Wide(kAlignment).c_str(), -1);
    if (alignment <= 0) return Fail(std::string("GetInt(") + kAlignment + ") failed");
    if (!SetNumber(u"/Result/Format/Alignment", static_cast<std::uint32_t>(alignment), "Alignment")) return false;
    return CopyFormat("Compressions/Enum/Value[@IsCurrent=\"true\"]", u"/Result/Format/Compression", "Compression") &&
           CopyFormat("LineOrders/Enum/Value[@IsCurrent=\"true\"]", u"/Result/Format/LineOrder", "LineOrder") &&
           CopyFormat("PixelOrders/Enum/Value[@IsCurrent=\"true\"]", u"/Result/Format/PixelOrder", "PixelOrder") &&
           CopyFormat("PixelGenders/Enum/Value[@IsCurrent=\"true\"]", u"/Result/Format/PixelGender", "PixelGender") &&
           CopyFormat("BitOrders/Enum/Value[@IsCurrent=\"true\"]", u"/Result/Format/BitOrder", "BitOrder");
  }

  bool BitDepthAndWidth() {
    if (!settings_.MoveToParent()) return Fail("SeekParent() failed");
    // A depth of 0 is as unusable as a missing one: the width divides by it.
    int bitDepth = settings_.GetAttributeInt(u"BitDepth", -1);
    if (bitDepth <= 0) return Fail("GetAttributeInt(kBITDEPTH) failed");
    std::uint64_t width =
        std::uint64_t{WindowField(in_.window, kBytesPerLineOffset)} * 8 / static_cast<unsigned>(bitDepth);
    return SetNumber(u"/Result/Format/BitsPerPixel", static_cast<std::uint32_t>(bitDepth), "BitsPerPixel") &&
           SetNumber(u"/Result/ImageDimensions/Width", width, "Width");
  }

  // A frame edge in thousandths of an inch as pixels at the resolution.
  bool FrameEdge(const char* settingsPath, const char16_t* resultPath, std::uint16_t resolution, const char* what) {
    int thousandths = settings_.GetTextInt(Wide(settingsPath).c_str(), -1);
    if (thousandths < 0) return Fail(std::string("GetInt(") + settingsPath + ") failed");
    return SetNumber(resultPath, std::uint64_t(thousandths) * resolution / 1000, what);
  }

  bool Frame() {
    const OEM_ScanParameter& scan = in_.window.scan_parameter;
    return FrameEdge("Frame/Left", u"/Result/ImageDimensions/Left", scan.XRes, "Left") &&
           FrameEdge("Frame/Top", u"/Result/ImageDimensions/Top", scan.YRes, "Top");
  }

  bool BlankPage() {
    if (SideLines() != 0 || !in_.bEndOfImage || in_.dwLines != 0) return true;
    if (!result_.GoToRoot() || !result_.AddNode(u"PageWasBlank")) return Fail("CreateNode PageWasBlank failed  ");
    return true;
  }

  bool Gamma() {
    if (!settings_.GoToRoot()) return Fail("SeekRootNode() failed");
    if (!settings_.SelectNode(u"./UseVRSGammaTable/Enum/Value[.='On'][@IsCurrent='true']")) return true;
    // The template has no GammaApplied element: it is added, never looked for.
    if (!result_.GoToRoot() || !result_.SetText(u"GammaApplied", u"1")) {
      return Fail("SetContext GammaApplied failed  ");
    }
    return true;
  }

  const BlockMetadataInput& in_;
  std::string& failure_;
  MSXML6StoreBSTR result_;
  MSXML6StoreBSTR settings_;
};

}  // namespace

std::optional<StreamIds> StreamIdsFromNodePath(std::string_view path, std::string& failure) {
  StreamIds ids;
  std::size_t pos = 0;
  if (!CutId(path, pos, "/DocumentSources/List/Item", "DocumentSources", ids.documentSource, failure) ||
      !CutId(path, pos, "/ImageSources/List/Item", "ImageSources", ids.imageSource, failure) ||
      !CutId(path, pos, "/Streams/List/Item", "Streams", ids.stream, failure)) {
    return std::nullopt;
  }
  return ids;
}

bool FillBlockMetadata(const BlockMetadataInput& in, const char16_t* templateXml, const char16_t* currentSettings,
                        platform::Bstr& out, std::string& failure) {
  out.reset();
  MetadataBuilder builder(in, failure);
  if (builder.Build(templateXml, currentSettings, out)) return true;
  out.reset();
  return false;
}

}  // namespace lld
