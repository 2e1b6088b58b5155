// The scripted source, the recording client and the BMP reader.
#include "modules/progress_view/tests/preview_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "framework/memmgr/memmgr_objects.h"
#include "platform/com/stream.h"
#include "platform/text/bstr.h"

namespace progress_view::testing {

using namespace platform;

// Builds a script page by page, with pages counted from 1 and line offsets from 0. The last block
// of a page has boundary 3, or 6 on the last page; the blocks before it have 1. Two pages of three
// blocks give 1, 1, 3, 1, 1, 6.
std::vector<ScriptBlock> Pages(int pages, int blocks, int lines, std::int32_t width, std::int32_t bpp) {
  std::vector<ScriptBlock> script;
  for (int page = 1; page <= pages; ++page) {
    for (int b = 0; b < blocks; ++b) {
      ScriptBlock block;
      block.page = page;
      block.width = width;
      block.bitsPerPixel = bpp;
      // Rounds up to whole bytes: 10 pixels of 1 bit need 2 bytes. Lines are not padded any
      // further.
      block.bytesPerLine = (width * bpp + 7) / 8;
      block.lines = lines;
      block.lineOffset = b * lines;
      block.boundary = b + 1 < blocks ? 1 : (page == pages ? 6 : 3);
      script.push_back(block);
    }
  }
  return script;
}

// Page, side and line offset shift the starting value, so misplaced blocks show. The sum wraps at
// 256, and a test can recompute a byte from its block and index.
std::uint8_t Pattern(const ScriptBlock& block, std::size_t index) {
  return static_cast<std::uint8_t>(block.page * 31 + block.side * 7 + block.lineOffset * 3 + index);
}

// Fills one payload from the script, going on where the last call stopped. It ends when the
// payload's blocks or the script run out, or after a block that closes a page. With the script
// used up it still returns an empty Operation.
HRESULT ScriptedSource::Produce(IUnknown* plData) noexcept {
  ++calls_;
  // Calls count from 1. A failing call takes nothing from the script.
  if (calls_ == failAt_) return E_FAIL;
  auto blocks = ComPtr<IUnknown>(plData).query<memmgr::IRasterBlocks>();
  auto payload = blocks.query<memmgr::IRasterBlockDescriptor>();
  if (!blocks || !payload || blocks->Prepare() != S_OK) return E_INVALIDARG;
  std::uint32_t count = 0;
  std::uint64_t size = 0;
  blocks->GetBlockCount(&count);
  blocks->GetBlockSize(&size);
  std::string operation = "<Operation>";
  for (std::uint32_t i = 0; i < count && next_ < script_.size(); ++i) {
    const ScriptBlock& b = script_[next_++];
    // The payload already stands on its first block after Prepare, so it moves on from the second
    // one.
    if (i > 0 && blocks->NextBlock() != S_OK) return E_UNEXPECTED;
    // A dataBytes of zero or more replaces the computed size, so a script can claim more lines
    // than it delivers. The next line cuts the length to what the block can hold.
    const std::int64_t wanted = b.dataBytes >= 0 ? b.dataBytes : std::int64_t{b.bytesPerLine} * b.lines;
    const std::uint64_t length = std::min<std::uint64_t>(static_cast<std::uint64_t>(wanted), size);
    if (length != 0) {
      std::uint8_t* at = nullptr;
      if (blocks->MapView(0, length, &at) != S_OK) return E_UNEXPECTED;
      for (std::uint64_t k = 0; k < length; ++k) at[k] = Pattern(b, k);
      blocks->UnmapView(at);
    }
    // A new descriptor for each block keeps values of the block before from carrying over.
    ComPtr<memmgr::IRasterBlockDescriptor> d = memmgr::make_descriptor();
    d->put_PixelFormat(b.bitsPerPixel == 24 ? 1 : 2);
    d->put_Alignment(1);
    d->put_BytesPerLine(b.bytesPerLine);
    d->put_Page(b.page);
    d->put_Side(b.side);
    d->put_LineOffset(b.lineOffset);
    d->put_NumberOfLines(b.lines);
    d->put_Width(b.width);
    d->put_XResolution(200);
    d->put_YResolution(200);
    d->put_BoundaryLevel(b.boundary);
    d->put_BitsPerPixel(b.bitsPerPixel);
    d->put_LinesPerSide(b.linesPerSide);
    d->put_SideOrder(b.sideOrder);
    if (payload->CopyFrom(d.get()) != S_OK) return E_UNEXPECTED;
    blocks->SetFilled(length);
    blocks->SetBlockBoundary(b.boundary);
    operation += b.result;
    // A page end closes the payload, so the next page starts in the next call even if blocks are
    // left.
    if (b.boundary > 1) break;
  }
  operation += "</Operation>";
  return payload->put_ResultXML(Bstr::from_utf8(operation)->get());
}

ComPtr<memmgr::IRasterBlocks> Payload(std::uint64_t size, std::uint32_t count) {
  ComPtr<memmgr::IRasterBlocks> blocks = memmgr::make_raster_blocks();
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_EQ(blocks->Init(size, count), S_OK);
  return blocks;
}

// The flag sits behind a pointer and not in the client itself, so a test that holds on to it can
// wait for the client's end.
RecordingClient::~RecordingClient() {
  std::lock_guard<std::mutex> hold(released->mutex);
  released->released = true;
  released->event.notify_all();
}

void RecordingClient::Released::Wait() {
  std::unique_lock<std::mutex> hold(mutex);
  event.wait(hold, [&] { return released; });
}

HRESULT RecordingClient::SetPageDimensions(std::int32_t lWidth, std::int32_t lHeight, std::int32_t, std::int32_t,
                                           std::int32_t, std::int32_t lBitsPerPixel, std::int32_t lBytesPerLine,
                                           std::int32_t) noexcept {
  // The call is recorded even when the client is set to fail. GetPageStreams differs: on failure
  // it records no page.
  std::lock_guard<std::mutex> hold(mutex_);
  dimensions_.push_back({lWidth, lHeight, lBitsPerPixel, lBytesPerLine});
  return failing ? E_FAIL : S_OK;
}

HRESULT RecordingClient::GetPageStreams(IStream** pFrontStream, IStream** pBackStream) noexcept {
  if (failing) return E_FAIL;
  // The page list and the caller refer to the same streams, so a test can read later what the view
  // wrote.
  Page page{create_memory_stream(), create_memory_stream()};
  page.front.copy_to(pFrontStream);
  page.back.copy_to(pBackStream);
  std::lock_guard<std::mutex> hold(mutex_);
  pages_.push_back(std::move(page));
  return S_OK;
}

HRESULT RecordingClient::SendProgress(std::int32_t lPage, std::int32_t lSide, std::int32_t lNumberOfLines,
                                      std::int32_t lLineOffset, std::int32_t lEndImage) noexcept {
  {
    // The lock ends with this block, before onProgress runs. The callback may then call methods
    // that take the same mutex, such as CloseGate.
    std::lock_guard<std::mutex> hold(mutex_);
    progress_.push_back({lPage, lSide, lNumberOfLines, lLineOffset, lEndImage});
    ++progressBegun_;
    changed_.notify_all();
  }
  if (onProgress) onProgress();
  std::unique_lock<std::mutex> hold(mutex_);
  // Holds the calling thread here while the gate is closed, which lets a test stop the view in the
  // middle of a page.
  changed_.wait(hold, [&] { return gateOpen_; });
  return failing ? E_FAIL : S_OK;
}

void RecordingClient::CloseGate() {
  std::lock_guard<std::mutex> hold(mutex_);
  gateOpen_ = false;
}

void RecordingClient::OpenGate() {
  std::lock_guard<std::mutex> hold(mutex_);
  gateOpen_ = true;
  changed_.notify_all();
}

// Calls are counted before they reach the gate, so this returns even while the nth call is still
// held there.
void RecordingClient::WaitForProgressCalls(std::size_t n) {
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait(hold, [&] { return progressBegun_ >= n; });
}

std::vector<RecordingClient::Page> RecordingClient::Pages() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return pages_;
}

std::vector<ProgressCall> RecordingClient::Progress() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return progress_;
}

std::vector<std::array<int, 4>> RecordingClient::Dimensions() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return dimensions_;
}

namespace {
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // Little-endian. The top byte is cast first because a shift by 24 could overflow a signed int.
  // The caller makes sure that four bytes are there.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
}  // namespace

Bmp ReadBmp(const std::vector<std::uint8_t>& b) {
  Bmp bmp;
  // 54 bytes are the 14-byte file header plus the 40-byte info header, whose size field is checked
  // as well. On a mismatch the result is returned without being marked valid.
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || U32(b, 14) != 40) return bmp;
  bmp.fileSize = U32(b, 2);
  bmp.offset = U32(b, 10);
  bmp.width = U32(b, 18);
  bmp.height = static_cast<std::int32_t>(U32(b, 22));
  bmp.bpp = static_cast<std::uint16_t>(b[28] | (b[29] << 8));
  bmp.imageSize = U32(b, 34);
  // The offset is compared before it is subtracted; a larger one would wrap around. Header fields
  // read so far stay filled in, so callers have to look at valid.
  if (bmp.fileSize != b.size() || bmp.offset > b.size() || b.size() - bmp.offset != bmp.imageSize) return bmp;
  bmp.pixels.assign(b.begin() + bmp.offset, b.end());
  bmp.valid = true;
  return bmp;
}

}  // namespace progress_view::testing
