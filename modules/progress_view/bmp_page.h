// A page side written as a growing top-down BMP image into client streams.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "modules/progress_view/image_quality_config.h"
#include "modules/progress_view/result_fields.h"

namespace progress_view {

// What a queued block tells about itself.
struct BlockFields {
  std::int32_t pixelFormat = kFormatUnknown;
  std::int32_t alignment = 4;
  std::int32_t pixelGender = 0;
  std::int32_t bytesPerLine = 0;
  std::int32_t page = 0;
  std::int32_t side = 0;  // 0 front, 1 back, 2 both
  std::int32_t lineOffset = 0;
  std::int32_t numberOfLines = 0;
  std::int32_t width = 0;
  std::int32_t xResolution = 0;
  std::int32_t yResolution = 0;
  std::int32_t boundaryLevel = 0;
  std::int32_t bitsPerPixel = 0;
  std::string resultXml;
  std::int32_t linesPerSide = 0;
  std::int32_t sideOrder = 0;
};

class PageStream {
 public:
  virtual ~PageStream() = default;
  virtual void Write(std::span<const std::uint8_t> bytes) = 0;
  virtual void SeekToStart() = 0;
  virtual void SeekToEnd() = 0;
};

struct PageStreams {
  std::shared_ptr<PageStream> front;
  std::shared_ptr<PageStream> back;
};

class PageCallback {
 public:
  virtual ~PageCallback() = default;
  virtual void SetPageDimensions(std::int32_t width, std::int32_t height, std::int32_t xDpi, std::int32_t yDpi,
                                 std::int32_t duplex, std::int32_t bitsPerPixel, std::int32_t bytesPerLine,
                                 std::int32_t pixelGender) = 0;
  virtual PageStreams GetPageStreams() = 0;
  virtual void SendProgress(std::int32_t page, std::int32_t side, std::int32_t lines, std::int32_t lineOffset,
                            std::int32_t endImage) = 0;
  // A side has ended; `facts` holds the kSide... bits of its last block.
  virtual void SideEnded(std::int32_t /*page*/, std::int32_t /*side*/, std::int32_t /*facts*/) {}
};

inline constexpr std::size_t kBmpHeaderBytes = 54;

// One per worker. Each page is set up from its own first block, so pages of
// different width or depth each get their own header and row size.
class BmpPageWriter {
 public:
  BmpPageWriter(PageCallback* callback, ImageQualityConfiguration& quality) : callback_(callback), quality_(quality) {}

  // The callback for the next blocks; null writes and reports nothing.
  void SetCallback(PageCallback* callback) { callback_ = callback; }
  // Writes one block (its data is converted in place) and reports it.
  void WriteImageItem(const BlockFields& block, std::span<std::uint8_t> data);
  // The page is finished: streams released, the next block starts a new page.
  void EndPage();

  std::uint32_t RowSize() const { return rowSize_; }

 private:
  void SetupPage(const BlockFields& block, const ResultFields& result);
  void RequestPageStreams();
  void WriteBmpHeaders(PageStream& stream, const BlockFields& block);
  void UpdateBmpHeaders(PageStream* stream, std::int64_t lineOffset, std::int64_t numberOfLines);
  void WriteRows(PageStream& stream, std::span<std::uint8_t> data, std::size_t lines, const BlockFields& block,
                 const ImageQualityRecord* record, bool gammaApplied, bool convert);

  PageCallback* callback_;
  ImageQualityConfiguration& quality_;
  bool pageSetUp_ = false;
  bool streamsRequested_ = false;
  PageStreams streams_;
  bool frontHeaderWritten_ = false;
  bool backHeaderWritten_ = false;
  std::uint32_t rowSize_ = 0;
  bool padding_ = false;
  bool duplex_ = false;
  std::int64_t runningLines_ = 0;
  std::uint32_t paletteSize_ = 0;
  std::array<std::uint8_t, kBmpHeaderBytes> header_{};
};

}  // namespace progress_view
