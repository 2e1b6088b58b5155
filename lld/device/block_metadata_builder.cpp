// Filling the result template of one chunk from the window, the job's
// counters and the current settings.
#include <cstdio>
#include <cstring>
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

// Reads what a side's blocks take from the current settings.
class StreamSettingsReader {
 public:
  StreamSettingsReader(const BlockMetadataInput& in, std::string& failure) : in_(in), failure_(failure) {}

  bool Parse(const char16_t* currentSettings) { return settings_.LoadXML(currentSettings); }

  bool Read(StreamSettings& out) {
    return SelectStream() && StreamNames(out) && FormatFields(out) && BitDepth(out) && Frame(out) && Gamma(out);
  }

 private:
  bool Fail(std::string reason) {
    failure_ = std::move(reason);
    return false;
  }

  const char16_t* SideText() const { return in_.job.bRearSide ? u"Back" : u"Front"; }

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

  bool StreamNames(StreamSettings& out) {
    std::string path = GetNodePath(settings_).to_utf8().value_or("");
    std::optional<StreamIds> ids = StreamIdsFromNodePath(path, failure_);
    if (!ids) return false;
    out.documentSource = Wide16(ids->documentSource);
    out.imageSource = Wide16(ids->imageSource);
    out.stream = Wide16(ids->stream);
    return true;
  }

  // IDs are the settings' own text: any character may be in them.
  static std::u16string Wide16(const std::string& utf8) { return platform::utf8_to_utf16(utf8).value_or(u""); }

  // The text at a path below the Format element.
  bool FormatText(const char* settingsPath, std::u16string& out) {
    platform::Bstr value;
    if (!settings_.GetText(Wide(settingsPath).c_str(), value)) {
      return Fail(std::string("GetString(") + settingsPath + ") failed");
    }
    out = value.is_null() ? u"" : std::u16string(value.view());
    return true;
  }

  bool FormatFields(StreamSettings& out) {
    if (!settings_.SelectNode(u"Format")) return Fail("SetContext(Format) failed");
    if (!FormatText("Pixels/Enum/Value[@IsCurrent=\"true\"]", out.pixels)) return false;
    // Single-channel pixels have no interleave: the template's stays.
    out.interleave.reset();
    if (out.pixels != u"SingleChannel" &&
        !FormatText("Interleaves/Enum/Value[@IsCurrent=\"true\"]", out.interleave.emplace())) {
      return false;
    }
    constexpr const char* kAlignment = "Alignments/Range/Value";
    out.alignment = settings_.GetTextInt(Wide(kAlignment).c_str(), -1);
    if (out.alignment <= 0) return Fail(std::string("GetInt(") + kAlignment + ") failed");
    return FormatText("Compressions/Enum/Value[@IsCurrent=\"true\"]", out.compression) &&
           FormatText("LineOrders/Enum/Value[@IsCurrent=\"true\"]", out.lineOrder) &&
           FormatText("PixelOrders/Enum/Value[@IsCurrent=\"true\"]", out.pixelOrder) &&
           FormatText("PixelGenders/Enum/Value[@IsCurrent=\"true\"]", out.pixelGender) &&
           FormatText("BitOrders/Enum/Value[@IsCurrent=\"true\"]", out.bitOrder);
  }

  bool BitDepth(StreamSettings& out) {
    if (!settings_.MoveToParent()) return Fail("SeekParent() failed");
    // A depth of 0 is as unusable as a missing one: the width divides by it.
    out.bitDepth = settings_.GetAttributeInt(u"BitDepth", -1);
    if (out.bitDepth <= 0) return Fail("GetAttributeInt(kBITDEPTH) failed");
    return true;
  }

  // A frame edge in thousandths of an inch.
  bool FrameEdge(const char* settingsPath, int& thousandths) {
    thousandths = settings_.GetTextInt(Wide(settingsPath).c_str(), -1);
    if (thousandths < 0) return Fail(std::string("GetInt(") + settingsPath + ") failed");
    return true;
  }

  bool Frame(StreamSettings& out) {
    return FrameEdge("Frame/Left", out.frameLeft) && FrameEdge("Frame/Top", out.frameTop);
  }

  bool Gamma(StreamSettings& out) {
    if (!settings_.GoToRoot()) return Fail("SeekRootNode() failed");
    // The settings' tone curves went to the library with the window and are
    // in every gray or colour sample it delivers: a reader that applied them
    // again would clip the light tones twice.
    out.gammaApplied = out.bitDepth >= 8 ||
                       settings_.SelectNode(u"./UseVRSGammaTable/Enum/Value[.='On'][@IsCurrent='true']");
    return true;
  }

  const BlockMetadataInput& in_;
  std::string& failure_;
  MSXML6StoreBSTR settings_;
};

// Fills the result template of one block.
class MetadataBuilder {
 public:
  MetadataBuilder(const BlockMetadataInput& in, std::string& failure) : in_(in), failure_(failure) {}

  bool Build(const char16_t* templateXml, platform::BSTR currentSettings, BlockMetadataCache& cache,
             platform::Bstr& out) {
    const std::u16string_view settingsText(currentSettings == nullptr ? u"" : currentSettings,
                                           platform::SysStringLen(currentSettings));
    if (!result_.LoadXML(templateXml) || !result_.GoToRoot()) return Fail("ParseXML(strMetaData) failed");
    // The settings are read once for a side and kept while their text, the
    // source and the side stay: a side is many blocks, the settings a large
    // document.
    const StreamSettings* stream = cache.Find(settingsText, in_.strSourceID, in_.job.bRearSide);
    std::optional<StreamSettings> read;
    std::string readFailure;
    if (stream == nullptr) {
      StreamSettingsReader reader(in_, readFailure);
      if (!reader.Parse(currentSettings)) return Fail("ParseXML(strCurrenSet) failed");
      if (reader.Read(read.emplace())) {
        stream = &cache.Keep(settingsText, in_.strSourceID, in_.job.bRearSide, std::move(*read));
      }
    }
    if (!Address() || !Geometry()) return false;
    if (stream == nullptr) return Fail(std::move(readFailure));
    if (!StreamNames(*stream) || !FormatFields(*stream) || !BitDepthAndWidth(*stream) || !Frame(*stream) ||
        !Gamma(*stream) || !BlankPage() || !PageWasCut()) {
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

  bool StreamNames(const StreamSettings& stream) {
    if (!SetString(u"/Result/Address/DocumentSource", stream.documentSource.c_str(), "DocumentSource") ||
        !SetString(u"/Result/Address/ImageSource", stream.imageSource.c_str(), "ImageSource") ||
        !SetString(u"/Result/Address/Stream", stream.stream.c_str(), "Stream")) {
      return false;
    }
    std::uint32_t image = in_.job.dwPageNumber;
    if (in_.strSourceID == "ADF") image = image >= in_.job.dwFeederReadyPages ? image - in_.job.dwFeederReadyPages : 0;
    return SetNumber(u"/Result/Address/ImageFromTheStream", image, "ImageInTheStream");
  }

  bool FormatFields(const StreamSettings& stream) {
    if (!SetString(u"/Result/Format/Pixels", stream.pixels.c_str(), "Pixels")) return false;
    if (stream.interleave && !SetString(u"/Result/Format/Interleave", stream.interleave->c_str(), "Interleave")) {
      return false;
    }
    if (!SetNumber(u"/Result/Format/Alignment", static_cast<std::uint32_t>(stream.alignment), "Alignment")) {
      return false;
    }
    return SetString(u"/Result/Format/Compression", stream.compression.c_str(), "Compression") &&
           SetString(u"/Result/Format/LineOrder", stream.lineOrder.c_str(), "LineOrder") &&
           SetString(u"/Result/Format/PixelOrder", stream.pixelOrder.c_str(), "PixelOrder") &&
           SetString(u"/Result/Format/PixelGender", stream.pixelGender.c_str(), "PixelGender") &&
           SetString(u"/Result/Format/BitOrder", stream.bitOrder.c_str(), "BitOrder");
  }

  bool BitDepthAndWidth(const StreamSettings& stream) {
    std::uint64_t width =
        std::uint64_t{WindowField(in_.window, kBytesPerLineOffset)} * 8 / static_cast<unsigned>(stream.bitDepth);
    return SetNumber(u"/Result/Format/BitsPerPixel", static_cast<std::uint32_t>(stream.bitDepth), "BitsPerPixel") &&
           SetNumber(u"/Result/ImageDimensions/Width", width, "Width");
  }

  bool Frame(const StreamSettings& stream) {
    const OEM_ScanParameter& scan = in_.window.scan_parameter;
    // Thousandths of an inch as pixels at the resolution.
    return SetNumber(u"/Result/ImageDimensions/Left", std::uint64_t(stream.frameLeft) * scan.XRes / 1000, "Left") &&
           SetNumber(u"/Result/ImageDimensions/Top", std::uint64_t(stream.frameTop) * scan.YRes / 1000, "Top");
  }

  bool BlankPage() {
    if (SideLines() != 0 || !in_.bEndOfImage || in_.dwLines != 0) return true;
    if (!result_.GoToRoot() || !result_.AddNode(u"PageWasBlank")) return Fail("CreateNode PageWasBlank failed  ");
    return true;
  }

  // A side that filled the window while its sheet went on: cut there. An
  // empty element after everything else, as a blank page's mark; absent on
  // every other block.
  bool PageWasCut() {
    if (!in_.bEndOfImage || !in_.job.bSideFilledFrame) return true;
    if (!result_.GoToRoot() || !result_.AddNode(u"PageWasCut")) return Fail("CreateNode PageWasCut failed");
    return true;
  }

  bool Gamma(const StreamSettings& stream) {
    if (!stream.gammaApplied) return true;
    // The template has no GammaApplied element: it is added, never looked
    // for, before a blank page's mark, which stays the last child.
    if (!result_.GoToRoot() || !result_.SetText(u"GammaApplied", u"1")) {
      return Fail("SetContext GammaApplied failed  ");
    }
    return true;
  }

  const BlockMetadataInput& in_;
  std::string& failure_;
  MSXML6StoreBSTR result_;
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

const StreamSettings* BlockMetadataCache::Find(std::u16string_view currentSettings, const std::string& sourceId,
                                               bool rearSide) const {
  if (!kept_ || sourceId_ != sourceId || rearSide_ != rearSide || settings_.size() != currentSettings.size()) {
    return nullptr;
  }
  // The settings are tens of kilobytes and asked for every block: compared
  // as bytes, not a character at a time.
  return std::memcmp(settings_.data(), currentSettings.data(), settings_.size() * sizeof(char16_t)) == 0 ? &*kept_
                                                                                                       : nullptr;
}

const StreamSettings& BlockMetadataCache::Keep(std::u16string_view currentSettings, const std::string& sourceId,
                                               bool rearSide, StreamSettings stream) {
  settings_.assign(currentSettings);
  sourceId_ = sourceId;
  rearSide_ = rearSide;
  kept_ = std::move(stream);
  block_.reset();
  return *kept_;
}

bool FillBlockMetadata(const BlockMetadataInput& in, const char16_t* templateXml, platform::BSTR currentSettings,
                        BlockMetadataCache& cache, platform::Bstr& out, std::string& failure) {
  out.reset();
  const std::u16string_view settingsText(currentSettings == nullptr ? u"" : currentSettings,
                                         platform::SysStringLen(currentSettings));
  const std::u16string_view templateText(templateXml == nullptr ? u"" : templateXml);
  if (cache.Find(settingsText, in.strSourceID, in.job.bRearSide) != nullptr &&
      cache.TextFromKeptBlock(in, templateText, out)) {
    return true;
  }
  MetadataBuilder builder(in, failure);
  if (builder.Build(templateXml, currentSettings, cache, out)) {
    cache.KeepBlock(in, templateText, out.view());
    return true;
  }
  out.reset();
  return false;
}

bool FillBlockMetadata(const BlockMetadataInput& in, const char16_t* templateXml, const char16_t* currentSettings,
                        platform::Bstr& out, std::string& failure) {
  BlockMetadataCache cache;
  if (currentSettings == nullptr) return FillBlockMetadata(in, templateXml, nullptr, cache, out, failure);
  const platform::Bstr settings{std::u16string_view(currentSettings)};
  return FillBlockMetadata(in, templateXml, settings.get(), cache, out, failure);
}

}  // namespace lld
