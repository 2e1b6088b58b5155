// Reading the tone settings of each stream out of the current-settings XML.
#include "modules/progress_view/image_quality_config.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <span>

#include "common/xml/xml_text.h"
#include "modules/progress_view/gamma_curve.h"

namespace progress_view {

namespace {

// Builds one tone record for each stream the path selects, and finds the record that fits a block.
// Reading visits each match, forms a key from the IDs of its ancestors and its own, and turns its
// curves, brightness, contrast, gamma and levels into a byte table kept in records_. These steps
// share the store's current node, so a step that moves it for its own search puts it back through
// ContextGuard. Lookup then goes through the possible keys from general to specific. In XPath
// `@Type!='Mono'` needs the attribute: a Stream without Type is not selected.
constexpr const char* kStreamsPath =
    "/.//Item[@Name='DocumentSource']/.//Item[@Name='ImageSource']/.//Item[@Name='Stream' and @Type!='Mono']";

// Puts the store's context back when a reading step is done.
class ContextGuard {
 public:
  explicit ContextGuard(common::MSXML6StoreSTL& store) : store_(store), saved_(store.SaveContext()) {}
  ~ContextGuard() {
    // Restoring comes first, because the next line gives the saved context away to the store.
    if (saved_) store_.RestoreContext(saved_.get());
    store_.FreeContext(std::move(saved_));
  }
  ContextGuard(const ContextGuard&) = delete;
  ContextGuard& operator=(const ContextGuard&) = delete;

 private:
  common::MSXML6StoreSTL& store_;
  std::unique_ptr<common::XmlStoreContext> saved_;
};

// The match is exact, case included. Any other text gives kFormatUnknown, for which ReadStream
// keeps no table.
std::int32_t FormatCode(const std::string& text) {
  if (text == "RGB") return kFormatRGB;
  if (text == "BGR") return kFormatBGR;
  if (text == "SingleChannel") return kFormatSingleChannel;
  return kFormatUnknown;
}

// A decimal in the "C" locale whatever the process's locale is.
double ReadDecimal(const std::string& text, double fallback) {
  std::string trimmed = common::TrimXmlSpace(text);
  double value = fallback;
  const char* end = trimmed.data() + trimmed.size();
  auto [ptr, ec] = std::from_chars(trimmed.data(), end, value);
  // The whole text must be a number: "2,2" stops at the comma and gives the fallback, not 2.
  if (ec != std::errc() || ptr != end) return fallback;
  return value;
}

// The modulo lets one loop check a colour table as three ramps in a row: entry 300 must hold 44.
// With `entries` 0 an empty table counts as identity.
bool IsIdentity(const std::vector<std::uint8_t>& table, std::size_t entries) {
  if (table.size() < entries) return false;
  for (std::size_t i = 0; i < entries; ++i) {
    if (table[i] != static_cast<std::uint8_t>(i % kChannelEntries)) return false;
  }
  return true;
}

void FillIdentity(std::uint8_t* channel) {
  for (std::size_t i = 0; i < kChannelEntries; ++i) channel[i] = static_cast<std::uint8_t>(i);
}

// The guard brings the store back to the starting node, so BuildConfigurationKey can make its
// three searches one after another from the same place. The result is empty when no such ancestor
// is found.
std::string AncestorId(common::MSXML6StoreSTL& store, const char* xpath) {
  ContextGuard keep(store);
  std::string id;
  if (store.SelectNode(xpath)) store.GetAttribute("ID", id);
  return id;
}

}  // namespace

void ImageQualityConfiguration::ReadImageQualityConfiguration(std::string_view settings) {
  common::MSXML6StoreSTL store;
  if (!store.Initialize()) return;
  // LoadXML takes a C string, and a string_view need not end in a null; hence the copy.
  std::string text(settings);
  if (!store.LoadXML(text.c_str()) || !store.GoToRoot() || !store.SelectNode(kStreamsPath)) return;
  do {
    // SelectNode already stands on the first match, hence do/while. The guard is destroyed at the
    // end of the body, before the loop condition runs, so MoveToNextMatch starts from the stream's
    // context and not from wherever ReadStream left the store.
    ContextGuard keep(store);
    ReadStream(store);
  } while (store.MoveToNextMatch());
}

void ImageQualityConfiguration::ReadStream(common::MSXML6StoreSTL& store) {
  std::string streamId;
  store.GetAttribute("ID", streamId);
  // The ancestor axis leaves out the node itself, so the stream's own ID is appended here. Stream
  // S1 under image source I1 and document source D1 gets "D1_I1" + "_S1", the full key GetConfig
  // tries last.
  const std::string key = BuildConfigurationKey(store) + "_" + streamId;
  KES_LOG_INFO("Parsing configuration for %s", key.c_str());

  ImageQualityRecord record;
  std::string text;
  if (store.GetText("Format/Pixels/Enum/Value[@IsCurrent='true']", text)) record.format = FormatCode(text);
  record.brightness = store.GetTextInt("ImageQuality/Brightness/Range/Value", 128);
  record.contrast = store.GetTextInt("ImageQuality/Contrast/Range/Value", 128);
  // 255 and 0 switch the levels off: tone results lie in 0..255, so neither comparison in
  // BuildGammaTable can then be true.
  const int white = store.GetTextInt("ImageQuality/WhiteLevel/Range/Value", 255);
  const int black = store.GetTextInt("ImageQuality/BlackLevel/Range/Value", 0);
  text.clear();
  if (store.GetText("ImageQuality/GammaCorrection/Range/Value", text)) record.gamma = ReadDecimal(text, 1.0);

  {
    ContextGuard keep(store);
    if (store.SelectNode("ImageQuality/Gamma")) {
      record.table = BuildGammaTable(store, record.brightness, record.contrast, record.gamma, white, black);
    }
  }
  // Tested after tone correction, so a curve that brightness or gamma has changed is kept. A
  // single-channel stream is judged by its first 256 entries alone, others by the whole table.
  const bool unchanged = record.format == kFormatUnknown ||
                         (record.format == kFormatSingleChannel && IsIdentity(record.table, kGrayTableBytes)) ||
                         (record.format != kFormatSingleChannel && IsIdentity(record.table, record.table.size()));
  if (unchanged) record.table.clear();
  // Stored even when the table is empty: the stream's own key must still be found, or GetConfig
  // would settle for a more general record. A repeated key replaces the earlier record.
  records_[key] = std::move(record);
}

std::string ImageQualityConfiguration::BuildConfigurationKey(common::MSXML6StoreSTL& store) {
  KES_LOG_INFO("Generating a configuration key");
  const std::string stream = AncestorId(store, "ancestor::Item[@Name='Stream']");
  if (!stream.empty()) KES_LOG_INFO("Found %s as the Stream ID", stream.c_str());
  const std::string image = AncestorId(store, "ancestor::Item[@Name='ImageSource']");
  if (!image.empty()) KES_LOG_INFO("Found %s as the ImageSource ID", image.c_str());
  const std::string document = AncestorId(store, "ancestor::Item[@Name='DocumentSource']");
  if (!document.empty()) KES_LOG_INFO("Found %s as the DocumentSource ID", document.c_str());

  // Each part counts only if the one before it is there, so a key has no gaps: a document D1 and a
  // stream without an image source give just "D1".
  std::string key = "_";
  if (!document.empty()) {
    key = document;
    if (!image.empty()) {
      key += "_" + image;
      if (!stream.empty()) key += "_" + stream;
    }
  }
  KES_LOG_INFO("Returning %s as the Configuration key", key.c_str());
  return key;
}

// `channel` must have room for 256 bytes. They are filled in either case, with the parsed curve or
// a straight line.
void ImageQualityConfiguration::FillChannel(common::MSXML6StoreSTL& store, std::uint8_t* channel) {
  std::string text;
  bool parsed = false;
  if (store.GetContextText(text)) {
    KES_LOG_INFO("Parsing the gamma string %s", text.c_str());
    switch (ParseGamma(text, std::span<std::uint8_t>(channel, kChannelEntries))) {
      case ParseGammaResult::kOk:
        parsed = true;
        break;
      case ParseGammaResult::kNoDestination:
        KES_LOG_ERROR("ParseGamma failed because of invalid pbyData");
        break;
      case ParseGammaResult::kWrongLength:
        KES_LOG_ERROR("ParseGamma failed because of wrong string length");
        break;
      case ParseGammaResult::kBadValue:
        KES_LOG_ERROR("ParseGamma failed because of bad value");
        break;
    }
  }
  // ParseGamma leaves the bytes alone on failure, so the line is written here; it also replaces a
  // curve that an earlier element put in the same channel.
  if (!parsed) {
    KES_LOG_INFO("Parsing the gamma string failed - creating default linear table");
    FillIdentity(channel);
  }
}

std::vector<std::uint8_t> ImageQualityConfiguration::BuildGammaTable(common::MSXML6StoreSTL& store, int brightness,
                                                                     int contrast, double gamma, int whiteLevel,
                                                                     int blackLevel) {
  KES_LOG_INFO("Parsing gamma settings");
  std::vector<std::uint8_t> table;
  {
    ContextGuard keep(store);
    if (store.SelectNode("EightBit/*")) {
      std::size_t channel = 0;
      do {
        std::string name;
        store.GetNodeName(name);
        KES_LOG_INFO("Parsing %s gamma setting", name.c_str());
        // The first element alone fixes the size, 256 bytes for Gray and 768 for another name;
        // later elements must fit into it.
        if (table.empty()) {
          table.resize(name == "Gray" ? kGrayTableBytes : kColourTableBytes);
          // A channel the settings leave out stays linear rather than black.
          for (std::size_t c = 0; c < table.size() / kChannelEntries; ++c) {
            FillIdentity(table.data() + c * kChannelEntries);
          }
          KES_LOG_INFO("Allocated table %d bytes long", static_cast<int>(table.size()));
        }
        if (name == "Gray" || name == "Red") {
          KES_LOG_INFO("Filling a %s table", name.c_str());
          channel = 0;
        } else if (name == "Green") {
          KES_LOG_INFO("Filling a Green table");
          channel = 1;
        } else if (name == "Blue") {
          KES_LOG_INFO("Filling a Blue table");
          channel = 2;
        } else {
          KES_LOG_ERROR("Unknown Gamma table type");
        }
        // Keeps a colour element out of a gray table: Blue after Gray would need (2 + 1) * 256 =
        // 768 bytes of 256 and is skipped.
        if ((channel + 1) * kChannelEntries <= table.size()) FillChannel(store, table.data() + channel * kChannelEntries);
      } while (store.MoveToNextMatch());
    }
  }
  if (table.empty()) {
    KES_LOG_INFO("Couldn't set the XML context - creating default gamma table");
    table.resize(kColourTableBytes);
    for (std::size_t c = 0; c < 3; ++c) FillIdentity(table.data() + c * kChannelEntries);
  }
  KES_LOG_INFO("Applying brightness and contrast to gamma table");
  // The curve's output is the input of the tone formula, and the levels cut the result without
  // stretching what lies between. With levels 16 and 235, a result of 10 becomes 0, 240 becomes
  // 255, and 235 stays.
  for (std::uint8_t& entry : table) {
    int t = GammaTransfer(entry, brightness, contrast, gamma);
    if (t < blackLevel) t = 0;
    if (t > whiteLevel) t = 255;
    entry = static_cast<std::uint8_t>(t);
  }
  return table;
}

const ImageQualityRecord* ImageQualityConfiguration::GetConfig(std::string_view resultXml) {
  const std::string xml(resultXml);
  KES_LOG_INFO("GetConfig metadata is %s", xml.c_str());
  return GetConfig(ReadResultFields(resultXml));
}

const ImageQualityRecord* ImageQualityConfiguration::GetConfig(const ResultFields& result) {
  const ImageQualityRecord* found = nullptr;
  // Uses find, since operator[] would add an empty record for each key that is asked for and
  // missing.
  auto lookup = [this](const std::string& key) -> const ImageQualityRecord* {
    auto it = records_.find(key);
    return it == records_.end() ? nullptr : &it->second;
  };
  // Each later hit replaces `found`, and a miss leaves it, so the most specific record wins. With
  // records "D1" and "D1_I1", a block of D1, I1, S2 gets "D1_I1". Null means that no key matched.
  if (const ImageQualityRecord* any = lookup("_")) found = any;

  const std::string& ds = result.documentSource;
  const std::string& is = result.imageSource;
  const std::string& ss = result.stream;
  if (!ds.empty()) {
    KES_LOG_INFO("Searching %d configurations for %s", static_cast<int>(records_.size()), ds.c_str());
    if (const ImageQualityRecord* r = lookup(ds)) {
      KES_LOG_INFO("Found a configuration for DS==%s", ds.c_str());
      found = r;
    }
    if (!is.empty()) {
      const std::string dsIs = ds + "_" + is;
      if (const ImageQualityRecord* r = lookup(dsIs)) {
        KES_LOG_INFO("Found a configuration for DS_IS==%s", dsIs.c_str());
        found = r;
      }
      if (!ss.empty()) {
        const std::string full = dsIs + "_" + ss;
        if (const ImageQualityRecord* r = lookup(full)) {
          KES_LOG_INFO("Found a configuration for DS_IS_SS==%s", full.c_str());
          found = r;
        }
      }
    }
  }
  KES_LOG_INFO("GetConfig found %s,%s,%s", ds.c_str(), is.c_str(), ss.c_str());
  return found;
}

}  // namespace progress_view
