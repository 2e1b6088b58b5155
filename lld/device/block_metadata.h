// The block metadata of a chunk: the result template filled from the scan
// window, the job's counters and the current settings' source and stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lld/device/scan_job_state.h"
#include "lld/settings/window_description.h"
#include "platform/text/bstr.h"

namespace lld {

struct BlockMetadataInput {
  WindowDescription window{};
  std::uint32_t dwLines = 0;
  bool bEndOfImage = false;
  std::string strSourceID;
  ScanJobState job;
  OEM_ScannerAbilityEx ability{};
  // The device's USB ids; 0 keeps the template's text.
  std::uint32_t dwVendorId = 0;
  std::uint32_t dwProductId = 0;
};

// The IDs of the document source, image source and stream in a stream item's
// node path.
struct StreamIds {
  std::string documentSource;
  std::string imageSource;
  std::string stream;
};

// Cuts the three IDs out of a path such as
// /Scanner/DocumentSources/List/Item[@ID="Feeder"]/ImageSources/.../Streams/List/Item[@ID="Color1"].
// On failure `failure` names the step that found nothing.
std::optional<StreamIds> StreamIdsFromNodePath(std::string_view path, std::string& failure);

// What a side's blocks take from the current settings: its set stream's IDs,
// format, bit depth, frame (thousandths of an inch) and gamma switch.
struct StreamSettings {
  std::u16string documentSource;
  std::u16string imageSource;
  std::u16string stream;
  std::u16string pixels;
  std::optional<std::u16string> interleave;  // none for single-channel pixels
  int alignment = 0;
  std::u16string compression;
  std::u16string lineOrder;
  std::u16string pixelOrder;
  std::u16string pixelGender;
  std::u16string bitOrder;
  int bitDepth = 0;
  int frameLeft = 0;
  int frameTop = 0;
  bool gammaApplied = false;
};

// The stream settings last read, for the settings text, source and side they
// were read from; and the text of the last block built from them, which the
// next blocks of its side repeat but for their line numbers. Not
// thread-safe: one per adapter device, used under its reads.
class BlockMetadataCache {
 public:
  const StreamSettings* Find(std::u16string_view currentSettings, const std::string& sourceId, bool rearSide) const;
  // New settings: the kept block text goes with the old ones.
  const StreamSettings& Keep(std::u16string_view currentSettings, const std::string& sourceId, bool rearSide,
                             StreamSettings stream);

  // The block's text made from the kept block's, when the two differ only in
  // their line numbers; false when they may differ in more. The caller has
  // found the block's settings kept.
  bool TextFromKeptBlock(const BlockMetadataInput& in, std::u16string_view templateXml, platform::Bstr& out) const;
  // Keeps a text just built for the block from the kept settings, unless its
  // line numbers cannot each be found once.
  void KeepBlock(const BlockMetadataInput& in, std::u16string_view templateXml, std::u16string_view text);

 private:
  // Where a line number's digits stand in the kept text.
  struct Digits {
    std::size_t at = 0;
    std::size_t size = 0;
  };
  struct KeptBlock {
    BlockMetadataInput in;  // its line numbers are not compared
    std::u16string templateXml;
    std::u16string text;
    Digits lineOffset, numberOfLines, length;
  };

  std::u16string settings_;
  std::string sourceId_;
  bool rearSide_ = false;
  std::optional<StreamSettings> kept_;
  std::optional<KeptBlock> block_;
};

// Fills the result template (NUL-terminated UTF-16) from the input and the
// current-settings text (a BSTR, as the settings hold it), reading the
// settings only when `cache` does not hold them. On failure `out` is null and
// `failure` holds the reason as logged after "GenerateMetaData failed because ".
bool FillBlockMetadata(const BlockMetadataInput& in, const char16_t* templateXml, platform::BSTR currentSettings,
                        BlockMetadataCache& cache, platform::Bstr& out, std::string& failure);
// The same with NUL-terminated settings, read afresh.
bool FillBlockMetadata(const BlockMetadataInput& in, const char16_t* templateXml, const char16_t* currentSettings,
                        platform::Bstr& out, std::string& failure);

}  // namespace lld
