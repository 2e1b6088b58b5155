// Page streams in, PNG files out; called from the progress view's worker.
#include "client/page_sink.h"

#include "client/run_progress.h"

#include <unistd.h>

#include <system_error>

#include "client/bmp_side.h"
#include "client/page_claims.h"
#include "client/png_page.h"

namespace mainjob {

PageSink::PageSink(const ScanOptions& options, std::FILE* progress, PageEncoder& encoder, PageClaims& claims)
    : options_(options), progress_(progress), encoder_(encoder), claims_(claims), interactive_(::isatty(::fileno(progress)) == 1),
      memory_(std::make_shared<SideMemory>(encoder.Bound() + 2)), number_(options.first_number) {
  try {
    prepared_ = std::async(std::launch::async, [memory = memory_, sides = options.source == Source::kDuplex ? 2u : 1u,
                                                bytes = ExpectedSideBytes(options)] { memory->Prepare(sides, bytes); });
  } catch (const std::system_error&) {
    // No thread to spare: the first sides fault their memory in themselves.
  }
}

// The size the view expects of each side: its streams get the room at once.
platform::HRESULT PageSink::SetPageDimensions(std::int32_t, std::int32_t lHeight, std::int32_t, std::int32_t,
                                              std::int32_t, std::int32_t lBitsPerPixel, std::int32_t lBytesPerLine,
                                              std::int32_t) noexcept {
  std::lock_guard lock(mutex_);
  const std::size_t palette = lBitsPerPixel == 8 ? 1024 : lBitsPerPixel == 1 ? 8 : 0;
  expected_bytes_ = lHeight > 0 && lBytesPerLine > 0
                        ? 54 + palette + std::size_t{static_cast<std::uint32_t>(lHeight)} * static_cast<std::uint32_t>(lBytesPerLine)
                        : 0;
  return platform::S_OK;
}

platform::HRESULT PageSink::GetPageStreams(platform::IStream** pFrontStream, platform::IStream** pBackStream) noexcept {
  if (pFrontStream == nullptr || pBackStream == nullptr) return platform::E_POINTER;
  std::lock_guard lock(mutex_);
  try {
    // A page the view announced no size for gets the size the options ask for.
    const std::size_t expected = expected_bytes_ != 0 ? expected_bytes_ : ExpectedSideBytes(options_);
    front_ = platform::make_com_object<SideStream>(memory_, expected);
    back_ = options_.source == Source::kDuplex ? platform::make_com_object<SideStream>(memory_, expected) : nullptr;
  } catch (const std::bad_alloc&) {
    front_ = back_ = nullptr;
    return platform::E_OUTOFMEMORY;
  }
  *pFrontStream = front_.get();
  if (front_) front_->AddRef();
  *pBackStream = back_.get();
  if (back_) back_->AddRef();
  return platform::S_OK;
}

platform::HRESULT PageSink::SendProgress(std::int32_t lPage, std::int32_t lSide, std::int32_t lNumberOfLines,
                                         std::int32_t, std::int32_t lEndImage) noexcept {
  std::lock_guard lock(mutex_);
  const std::size_t side = lSide == 1 ? 1 : 0;
  lines_[side] += lNumberOfLines;
  // A running count on a terminal; a log gets one line a finished side.
  if (interactive_) {
    std::fprintf(progress_, "\rpage %u: %lld front and %lld back lines", number_, static_cast<long long>(lines_[0]),
                 static_cast<long long>(lines_[1]));
    std::fflush(progress_);
  }
  (void)lPage;
  // A side's end (2) before its page's (3 and above): the view writes no
  // more into that side's stream on this page.
  if (lEndImage == 2) FinishSide(side);
  if (lEndImage > 2) FinishPage();
  return platform::S_OK;
}

platform::HRESULT PageSink::SideEnded(std::int32_t, std::int32_t lSide, std::int32_t lFacts) noexcept {
  std::lock_guard lock(mutex_);
  cut_[lSide == 1 ? 1 : 0] = (lFacts & progress_view::kSideWasCut) != 0;
  return platform::S_OK;
}

ClaimedPage& PageSink::Page() {
  if (!page_) page_ = claims_.Take();
  return *page_;
}

void PageSink::FinishSide(std::size_t side) {
  platform::ComPtr<SideStream>& stream = side == 1 ? back_ : front_;
  if (!stream) return;
  const char* name = side == 1 ? "back" : "front";
  ClaimedPage& page = Page();
  HandOver(std::move(stream), name, page.number, page.Take(name), cut_[side]);
  stream = nullptr;
}

void PageSink::FinishPage() {
  if (interactive_) std::fprintf(progress_, "\r\033[K");
  FinishSide(0);
  FinishSide(1);
  const std::uint32_t number = Page().number;
  if (options_.run) options_.run->HandedOver(number);
  page_.reset();
  lines_ = {};
  cut_ = {};
  number_ = number + 1;
}

// The stream's bytes are taken on the worker, off the view's thread; the
// view is done with the stream once the page is finished. The memory goes
// back for a later side once the side is written.
void PageSink::HandOver(platform::ComPtr<SideStream> stream, const char* side, std::uint32_t number,
                        std::optional<ClaimedSide> claimed, bool cut) {
  if (!stream) return;
  // Shared: the encoder's work is copyable; the claim goes with it.
  auto claim = std::make_shared<std::optional<ClaimedSide>>(std::move(claimed));
  platform::STATSTG stat;
  const std::size_t bytes = stream->Stat(&stat, 0) == platform::S_OK ? stat.cbSize : 0;
  encoder_.Submit(bytes, [stream = std::move(stream), memory = memory_, options = options_, number, side, claim,
                          cut]() {
    SideBytes bmp = stream->TakeBytes();
    EncodedSide encoded = EncodeBmpSide(bmp, options.output / BatchName(options.batch, number, side), options,
                                        number, side, claim.get(), cut);
    memory->Give(std::move(bmp));
    return encoded;
  });
}

EncodedSide EncodeBmpSide(std::span<const std::uint8_t> bmp, const std::filesystem::path& path,
                          const ScanOptions& options, std::uint32_t number, const char* side,
                          std::optional<ClaimedSide>* claimed, bool cut) {
  EncodedSide encoded;
  if (bmp.empty()) return encoded;  // the view wrote nothing for this side
  std::optional<PageLines> lines = ReadBmpSide(bmp, options.resolution, &encoded.text);
  if (!lines) return encoded;
  lines->shape.width = SheetWidth(lines->shape.width, lines->shape.bits_per_pixel, options);
  std::optional<ClaimedSide> late;
  // A side without a claim (numbered past it) is claimed as it is written.
  if (claimed == nullptr || !claimed->has_value()) {
    encoded.text = ClaimSide(options, path, PngRoom(lines->shape), late);
    claimed = &late;
  }
  if (encoded.text.empty()) encoded.text = (*claimed)->Write(*lines);
  if (!encoded.text.empty()) return encoded;
  encoded.written = true;
  encoded.text = SideLine(number, side, lines->shape, options.mode) + path.string() +
                 CutNote(options, cut);
  return encoded;
}

}  // namespace mainjob
