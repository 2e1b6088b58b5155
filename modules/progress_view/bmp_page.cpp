// BMP page streams for the preview.
#include "modules/progress_view/bmp_page.h"

#include <algorithm>
#include <vector>

#include "modules/progress_view/convert_line.h"
#include "modules/progress_view/prgsview_interfaces.h"

namespace progress_view {

namespace {

void Put16(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* at, std::uint32_t v) {
  Put16(at, v & 0xFFFF);
  Put16(at + 2, v >> 16);
}
std::uint32_t Get32(const std::uint8_t* at) {
  // The top byte is widened to unsigned before its shift, since 24 places could push a set high
  // bit into the sign of a plain int.
  return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

// The cast drops the fraction after one is added: 300 dpi gives 30000 / 2.54 + 1 = 11812.02,
// stored as 11812.
std::uint32_t PixelsPerMetre(std::int32_t dpi) { return static_cast<std::uint32_t>(dpi * 100 / 2.54 + 1); }

// What the side's last block tells of the side as a whole.
std::int32_t SideFacts(const ResultFields& result) { return result.pageWasCut ? kSideWasCut : 0; }

// These are the depths whose palette size SetupPage and WriteBmpHeaders can work out; a further
// depth needs a change in both.
bool KnownDepth(std::int32_t bpp) { return bpp == 1 || bpp == 8 || bpp == 24; }

// A line must hold the pixels the header promises; otherwise rows would be
// padded out of nothing (a huge width beside a short line).
bool LineHoldsPixels(const BlockFields& block) {
  // Worked in 64 bits so that a huge width cannot wrap. 100 pixels of 24 bits need 300 bytes, so a
  // line of 299 is refused. SetupPage tests width and line size for being positive first, which
  // keeps these casts from turning a negative into a large number.
  const std::uint64_t bits = static_cast<std::uint64_t>(block.width) * static_cast<std::uint32_t>(block.bitsPerPixel);
  return (bits + 7) / 8 <= static_cast<std::uint64_t>(block.bytesPerLine);
}

}  // namespace

void BmpPageWriter::SetupPage(const BlockFields& block, const ResultFields& result) {
  // Set before the checks below, so a page whose first block is refused is not tried again until
  // EndPage. Its header stays zeroed, and the missing 'B' is what tells the other methods not to
  // write.
  pageSetUp_ = true;
  padding_ = false;
  header_.fill(0);
  duplex_ = result.scanMode == "Duplex";
  if (!KnownDepth(block.bitsPerPixel) || block.width <= 0 || block.bytesPerLine <= 0 || !LineHoldsPixels(block)) {
    return;
  }
  // Rows hold at least the block's line, rounded as the data needs.
  const std::uint32_t bpl = static_cast<std::uint32_t>(block.bytesPerLine);
  rowSize_ = bpl;
  // BMP rows end on a multiple of four bytes. A 1-bit line of 100 pixels in 13 bytes with
  // alignment 1 gets rowSize_ 16, and WriteRows adds three zero bytes to each row. The larger of
  // the two roundings is taken because a line may be longer than its pixels need.
  if (block.alignment != 4 && bpl % 4 != 0) {
    padding_ = true;
    const std::uint64_t bits = static_cast<std::uint64_t>(block.width) * static_cast<std::uint32_t>(block.bitsPerPixel);
    rowSize_ = static_cast<std::uint32_t>(std::max<std::uint64_t>((bits + 31) / 32 * 4, (bpl + 3u) / 4 * 4));
  }
  // Where the pixels start, after header and palette: 54 for 24 bits, 1078 for 8 bits, 62 for 1
  // bit.
  const std::uint32_t offset = 54 + (block.bitsPerPixel == 8 ? 1024 : 0) + (block.bitsPerPixel == 1 ? 8 : 0);
  std::uint8_t* h = header_.data();
  h[0] = 'B';
  h[1] = 'M';
  // With no rows yet the file is as long as its pixel offset. Height and image size stay zero
  // until UpdateBmpHeaders fills them in.
  Put32(h + 2, offset);
  Put32(h + 10, offset);
  Put32(h + 14, 40);
  Put32(h + 18, static_cast<std::uint32_t>(block.width));
  Put16(h + 26, 1);
  Put16(h + 28, static_cast<std::uint32_t>(block.bitsPerPixel));
  Put32(h + 38, PixelsPerMetre(block.xResolution));
  Put32(h + 42, PixelsPerMetre(block.yResolution));
  if (result.estimateLength != -1 && callback_ != nullptr) {
    callback_->SetPageDimensions(block.width, result.estimateLength, block.xResolution, block.yResolution,
                                 duplex_ ? 1 : 0, block.bitsPerPixel, static_cast<std::int32_t>(rowSize_),
                                 block.pixelGender);
  }
}

void BmpPageWriter::RequestPageStreams() {
  // Marked even if the client hands out no stream, so it is asked once per page and not again for
  // each block.
  streamsRequested_ = true;
  streams_ = {};
  if (callback_ != nullptr) streams_ = callback_->GetPageStreams();
}

void BmpPageWriter::WriteBmpHeaders(PageStream& stream, const BlockFields& block) {
  stream.Write(header_);
  paletteSize_ = 0;
  if (block.bitsPerPixel == 1) {
    // Gender 0 makes a 0 bit black and a 1 bit white; any other value turns the two round. The
    // pixel data itself is left alone.
    const std::uint8_t zero = block.pixelGender == 0 ? 0 : 255;
    const std::uint8_t one = 255 - zero;
    const std::uint8_t palette[8] = {zero, zero, zero, 0, one, one, one, 0};
    stream.Write(palette);
    paletteSize_ = 8;
  } else if (block.bitsPerPixel == 8) {
    std::vector<std::uint8_t> palette(1024);
    // A grey ramp: entry i has blue, green and red all equal to i, and its fourth byte stays zero.
    for (std::size_t i = 0; i < 256; ++i) {
      palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<std::uint8_t>(i);
    }
    stream.Write(palette);
    paletteSize_ = 1024;
  }
}

// Runs after each written block, so the stream holds a header matching the rows so far. With a
// 1-bit page, rowSize_ 16, offset 100 and 50 lines, there are 150 rows, 2400 image bytes and a
// file size of 62 + 2400 = 2462. Both sides share header_, which works because all three fields
// are computed afresh on each call.
void BmpPageWriter::UpdateBmpHeaders(PageStream* stream, std::int64_t lineOffset, std::int64_t numberOfLines) {
  if (stream == nullptr || header_[0] != 'B') return;
  const std::int64_t rows = std::max<std::int64_t>(0, lineOffset + numberOfLines);
  const std::uint32_t imageSize = static_cast<std::uint32_t>(rows * rowSize_);
  Put32(header_.data() + 34, imageSize);
  Put32(header_.data() + 2, Get32(header_.data() + 10) + imageSize);
  // A negative height marks the rows as running from top to bottom, which lets later blocks simply
  // be appended.
  Put32(header_.data() + 22, static_cast<std::uint32_t>(-rows));
  stream->SeekToStart();
  stream->Write(header_);
  stream->SeekToEnd();
}

void BmpPageWriter::WriteRows(PageStream& stream, std::span<std::uint8_t> data, std::size_t lines,
                              const BlockFields& block, const ImageQualityRecord* record, bool gammaApplied,
                              bool convert) {
  const std::size_t bpl = static_cast<std::size_t>(block.bytesPerLine);
  // The block's line count is only a claim; no more whole lines are taken than the data holds. The
  // division relies on the caller having checked that bytesPerLine is positive.
  lines = std::min(lines, data.size() / bpl);
  const std::vector<std::uint8_t> pad(padding_ && rowSize_ > bpl ? rowSize_ - bpl : 0, 0);
  // Rows that need neither conversion nor padding already lie as the file wants them, so they go
  // out in one write.
  if (!convert && pad.empty()) {
    stream.Write(data.first(lines * bpl));
    return;
  }
  for (std::size_t i = 0; i < lines; ++i) {
    std::span<std::uint8_t> line = data.subspan(i * bpl, bpl);
    if (convert) ConvertLine(block.pixelFormat, record, line, gammaApplied);
    stream.Write(line);
    if (!pad.empty()) stream.Write(pad);
  }
}

void BmpPageWriter::WriteImageItem(const BlockFields& block, std::span<std::uint8_t> data) {
  if (callback_ == nullptr) return;
  // A page is set up from its first block that carries data.
  // The block's result, read once for all that asks of it.
  const ResultFields result = ReadResultFields(block.resultXml);
  if (!pageSetUp_ && !data.empty()) SetupPage(block, result);
  if (!streamsRequested_) RequestPageStreams();
  // The 'B' shows that SetupPage accepted the page. The line size is tested again because it
  // belongs to this block, not to the one that set the page up. An unwritable block is still
  // reported to the callback.
  const bool writable = header_[0] == 'B' && block.bytesPerLine > 0;
  const bool gammaApplied = result.gammaApplied != 0;

  // Each stream gets its header and palette once, ahead of its first rows; a block with side 2
  // serves both streams.
  if (writable && !frontHeaderWritten_ && (block.side == 0 || block.side == 2) && streams_.front) {
    WriteBmpHeaders(*streams_.front, block);
    frontHeaderWritten_ = true;
  }
  if (writable && !backHeaderWritten_ && (block.side == 1 || block.side == 2) && streams_.back) {
    WriteBmpHeaders(*streams_.back, block);
    backHeaderWritten_ = true;
  }

  if (block.side == 2) {
    const std::size_t lines = static_cast<std::size_t>(std::max(block.linesPerSide, 0));
    if (writable && !data.empty()) {
      // Both sides lie one after the other in the data. Capping at half of the data keeps the
      // second span inside the buffer: 100 lines of 300 bytes need 30000 per side, so 60000 bytes
      // split evenly.
      const std::size_t half = std::min(lines * static_cast<std::size_t>(block.bytesPerLine), data.size() / 2);
      // A nonzero sideOrder means the back side comes first in the data.
      PageStream* first = block.sideOrder != 0 ? streams_.back.get() : streams_.front.get();
      PageStream* second = block.sideOrder != 0 ? streams_.front.get() : streams_.back.get();
      const std::span<std::uint8_t> halves[2] = {data.first(half), data.subspan(half, half)};
      PageStream* targets[2] = {first, second};
      for (int k = 0; k < 2; ++k) {
        if (targets[k] == nullptr) continue;
        targets[k]->SeekToEnd();
        WriteRows(*targets[k], halves[k], lines, block, nullptr, true, false);
        // The height comes from runningLines_, not from the block's own offset. It is advanced
        // only after both halves, so front and back get the same row count.
        UpdateBmpHeaders(targets[k], runningLines_, block.linesPerSide);
      }
    }
    const auto offset = static_cast<std::int32_t>(runningLines_);
    if (block.boundaryLevel > 1) {
      callback_->SideEnded(block.page, 0, SideFacts(result));
      callback_->SideEnded(block.page, 1, SideFacts(result));
    }
    callback_->SendProgress(block.page, 0, block.linesPerSide, offset, block.boundaryLevel);
    callback_->SendProgress(block.page, 1, block.linesPerSide, offset, block.boundaryLevel);
    runningLines_ += block.linesPerSide;
    // Reset after the reports above, which still need the old offset; the next side starts from
    // row zero.
    if (block.boundaryLevel > 1) runningLines_ = 0;
    return;
  }

  // Any other side value yields no stream: nothing is written, yet the progress report below still
  // goes out.
  PageStream* stream = block.side == 0 ? streams_.front.get() : (block.side == 1 ? streams_.back.get() : nullptr);
  if (writable && !data.empty() && stream != nullptr) {
    // Without a record the rows are written unconverted; with one, WriteRows changes the caller's
    // data in place.
    const ImageQualityRecord* record = quality_.GetConfig(result);
    stream->SeekToEnd();
    const std::size_t lines = static_cast<std::size_t>(std::max(block.numberOfLines, 0));
    if (padding_ || block.bitsPerPixel != 1) {
      WriteRows(*stream, data, lines, block, record, gammaApplied, record != nullptr);
    } else {
      stream->Write(data);
    }
    UpdateBmpHeaders(stream, block.lineOffset, block.numberOfLines);
  }
  if (block.boundaryLevel > 1) callback_->SideEnded(block.page, block.side, SideFacts(result));
  callback_->SendProgress(block.page, block.side, block.numberOfLines, block.lineOffset, block.boundaryLevel);
}

void BmpPageWriter::EndPage() {
  // Gives up the writer's references to the streams. With the flags cleared, the next block asks
  // for new streams, and the next one with data builds a new header.
  streams_ = {};
  streamsRequested_ = false;
  frontHeaderWritten_ = backHeaderWritten_ = false;
  pageSetUp_ = false;
}

}  // namespace progress_view
