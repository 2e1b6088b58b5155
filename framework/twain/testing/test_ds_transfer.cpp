// The test data source's transfer half: the page's description, memory
// transfers of the pattern (or of an opaque compressed stream), extended
// information, pending pages, and the layouts and tone responses it is sent.
#include <algorithm>
#include <cstring>

#include "framework/twain/testing/test_ds_source.h"

namespace twain::testds {

// A scripted bytes_per_row wins. Otherwise the bits are rounded up to whole bytes and then to a
// multiple of four: 2550 pixels of 1 bit give 319 bytes, then 320. A negative width ends as 0,
// which Transfer refuses.
TW_UINT32 TestSource::RowBytes() const {
  const PageScript& page = script_.page;
  if (page.bytes_per_row != 0) return page.bytes_per_row;
  std::int64_t bytes = (std::int64_t{page.bits_per_pixel} * page.width + 7) / 8;
  return static_cast<TW_UINT32>(std::max<std::int64_t>((bytes + 3) / 4 * 4, 0));
}

// delivered_ carries the position between calls, in bytes for a compressed page and in rows for an
// uncompressed one, until EndTransfer sets it back to 0. The block that completes the page carries
// data and TWRC_XFERDONE together.
TW_UINT16 TestSource::Transfer(TW_IMAGEMEMXFER& block) {
  auto* memory = static_cast<unsigned char*>(block.Memory.TheMem);
  const TW_UINT32 length = block.Memory.Length;
  if (memory == nullptr || length == 0) return Fail(TWCC_BADVALUE);
  if (script_.bytes_written != 0) {
    // The misbehaving source: fills what it was given and claims more.
    for (TW_UINT32 i = 0; i < length; ++i) memory[i] = PatternByte(0, i);
    // delivered_ does not move here and TWRC_XFERDONE is not returned, so a reader has to stop on
    // the false count itself.
    block.BytesWritten = script_.bytes_written;
    return TWRC_SUCCESS;
  }
  const PageScript& page = script_.page;
  bool done = false;
  TW_UINT32 written = 0;
  if (page.compression != TWCP_NONE) {
    // The stream is cut wherever the buffer ends: 150000 bytes through a 64000-byte buffer arrive
    // as 64000, 64000 and 22000, the third with TWRC_XFERDONE.
    TW_UINT32 chunk = std::min(length, page.compressed_bytes - delivered_);
    if (page.same_rows) {
      std::memset(memory, 0x5A, chunk);
    } else {
      // The offset runs on from earlier blocks, so the pattern continues across a block boundary
      // instead of starting again.
      for (TW_UINT32 i = 0; i < chunk; ++i) memory[i] = PatternByte(0, delivered_ + i);
    }
    delivered_ += chunk;
    written = chunk;
    done = delivered_ >= page.compressed_bytes;
    block.BytesPerRow = 0;
    block.Rows = 0;
  } else {
    const TW_UINT32 row = RowBytes();
    // This bounds the delivery even when length_unknown makes HandleImage report -1. A length of 0
    // or less finishes on the first call with no rows.
    const TW_UINT32 total = page.length > 0 ? static_cast<TW_UINT32>(page.length) : 0;
    if (row == 0 || length < row) return Fail(TWCC_BADVALUE);
    // Only whole rows are sent: with 7652-byte rows a 64000-byte buffer takes 8 rows, 61216 bytes,
    // and the rest stays untouched.
    TW_UINT32 rows = std::min(length / row, total - delivered_);
    if (page.same_rows) {
      for (TW_UINT32 o = 0; o < row && rows > 0; ++o) memory[o] = PatternByte(0, o);
      for (TW_UINT32 r = 1; r < rows; ++r) std::memcpy(memory + r * row, memory, row);
    } else {
      for (TW_UINT32 r = 0; r < rows; ++r) {
        for (TW_UINT32 o = 0; o < row; ++o) memory[r * row + o] = PatternByte(delivered_ + r, o);
      }
    }
    block.BytesPerRow = row;
    block.Rows = rows;
    // The block's first row, so it must be taken before delivered_ moves on.
    block.YOffset = delivered_;
    delivered_ += rows;
    written = rows * row;
    done = delivered_ >= total;
  }
  block.Compression = page.compression;
  block.Columns = static_cast<TW_UINT32>(std::max(page.width, 0));
  block.BytesWritten = written;
  return done ? TWRC_XFERDONE : TWRC_SUCCESS;
}

// Answers in place. Entries are copied out and back with memcpy, so the record needs no particular
// alignment, and an unknown id fails its own entry without stopping the others.
TW_UINT16 TestSource::ExtendedInfo(TW_MEMREF data) {
  auto* record = static_cast<unsigned char*>(data);
  TW_UINT32 count = 0;
  std::memcpy(&count, record, sizeof count);
  // In duplex two pages share a sheet: page_index_ 3 is the back of sheet 1, reported as paper 2,
  // page 4.
  const TW_UINT32 sheet = script_.duplex ? page_index_ / 2 : page_index_;
  const bool back = script_.duplex && page_index_ % 2 == 1;
  for (TW_UINT32 i = 0; i < count; ++i) {
    unsigned char* entry = record + offsetof(TW_EXTIMAGEINFO, Info) + i * sizeof(TW_INFO);
    TW_INFO info;
    std::memcpy(&info, entry, sizeof info);
    info.ItemType = TWTY_UINT32;
    info.NumItems = 1;
    info.ReturnCode = TWRC_SUCCESS;
    switch (info.InfoID) {
      case TWEI_DOCUMENTNUMBER: info.Item = 1; break;
      case TWEI_PAPERCOUNT: info.Item = sheet + 1; break;
      case TWEI_PAGENUMBER: info.Item = page_index_ + 1; break;
      case TWEI_PAGESIDE: info.Item = back ? TWCS_BOTTOM : TWCS_TOP; break;
      case TWEI_FRAMENUMBER: info.Item = 1; break;
      case TWEI_PIXELFLAVOR: info.Item = TWPF_CHOCOLATE; break;
      case TWEI_PATCHCODE: info.Item = 0; break;
      default: info.ReturnCode = TWRC_FAILURE; break;
    }
    std::memcpy(entry, &info, sizeof info);
  }
  // Tested after the loop, so the entries are already filled in when the call as a whole fails.
  if (script_.page.page_side_answer != TWRC_SUCCESS) return Fail(TWCC_BUMMER);
  return TWRC_SUCCESS;
}

TW_UINT16 TestSource::EndTransfer(TW_UINT16 msg, TW_PENDINGXFERS& pending) {
  pending.EOJ = 0;
  if (msg == MSG_RESET) {
    pending.Count = 0;
    pages_left_ = 0;
    return TWRC_SUCCESS;
  }
  if (msg != MSG_ENDXFER) return Fail(TWCC_BADPROTOCOL);
  ++page_index_;
  delivered_ = 0;
  // With a scripted page count the pending count falls to 0 and stays there; without one, the same
  // pending_pages is reported after each page.
  if (script_.pages != 0) {
    if (pages_left_ > 0) --pages_left_;
    pending.Count = pages_left_;
  } else {
    pending.Count = script_.pending_pages;
  }
  pending.EOJ = script_.end_of_job;
  return TWRC_SUCCESS;
}

TW_UINT16 TestSource::HandleImage(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  // DAT_SETUPMEMXFER is let through because its own case tests for null.
  if (data == nullptr && dat != DAT_SETUPMEMXFER) return Fail(TWCC_BADVALUE);
  switch (dat) {
    case DAT_IMAGEINFO: {
      TW_IMAGEINFO& info = *static_cast<TW_IMAGEINFO*>(data);
      const PageScript& page = script_.page;
      info.XResolution = info.YResolution = {300, 0};
      info.ImageWidth = page.width;
      info.ImageLength = page.length_unknown ? -1 : page.length;
      info.SamplesPerPixel = page.pixel_type == TWPT_RGB ? 3 : 1;
      // The depth is per sample: 24-bit RGB gives 8. Only the first array element is written.
      info.BitsPerSample[0] = static_cast<TW_INT16>(page.bits_per_pixel / info.SamplesPerPixel);
      info.BitsPerPixel = page.bits_per_pixel;
      info.PixelType = page.pixel_type;
      info.Compression = page.compression;
      return TWRC_SUCCESS;
    }
    case DAT_IMAGEMEMXFER: return Transfer(*static_cast<TW_IMAGEMEMXFER*>(data));
    case DAT_DS_EXTIMAGEINFO: return ExtendedInfo(data);
    case DAT_IMAGELAYOUT:
      // A set is recorded for the test to inspect, then goes on to engine_ like other layout
      // messages.
      if (msg == MSG_SET) {
        TW_IMAGELAYOUT layout;
        std::memcpy(&layout, data, sizeof layout);
        layouts_.push_back(layout);
      }
      return *engine_.Control(DG_CONTROL, dat, msg, data);
    case DAT_GRAYRESPONSE:
    case DAT_RGBRESPONSE: {
      std::vector<TW_ELEMENT8> elements(256);
      // The caller's table must hold 256 elements, 1024 bytes, whatever the message is.
      std::memcpy(elements.data(), data, 256 * sizeof(TW_ELEMENT8));
      tone_responses_.emplace_back(dat, std::move(elements));
      return TWRC_SUCCESS;
    }
    case DAT_SETUPMEMXFER:
      // The minimum is one row, the smallest buffer Transfer accepts for an uncompressed page.
      if (data != nullptr) *static_cast<TW_SETUPMEMXFER*>(data) = {RowBytes(), 1u << 20, 64000};
      return TWRC_SUCCESS;
    default: return TWRC_SUCCESS;
  }
}

}  // namespace twain::testds
