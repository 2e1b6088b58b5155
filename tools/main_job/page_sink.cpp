// Page streams in, PNG files out; called from the progress view's worker.
#include "tools/main_job/page_sink.h"

#include <unistd.h>

#include "platform/com/stream.h"
#include "tools/main_job/bmp_side.h"
#include "tools/main_job/png_page.h"

namespace mainjob {

// `progress` must be an open stream, since its descriptor is queried here to choose between a
// running count and plain log lines.
PageSink::PageSink(const ScanOptions& options, std::FILE* progress, LayerTimes* times)
    : options_(options), progress_(progress), times_(times), interactive_(::isatty(::fileno(progress)) == 1),
      number_(options.first_number) {}

platform::HRESULT PageSink::SetPageDimensions(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                              std::int32_t, std::int32_t, std::int32_t) noexcept {
  return platform::S_OK;
}

// Each call replaces both streams. Outside duplex the back pointer comes out null with S_OK, and
// WriteSide later skips that side.
platform::HRESULT PageSink::GetPageStreams(platform::IStream** pFrontStream, platform::IStream** pBackStream) noexcept {
  if (pFrontStream == nullptr || pBackStream == nullptr) return platform::E_POINTER;
  std::lock_guard lock(mutex_);
  front_ = platform::create_memory_stream();
  back_ = options_.source == Source::kDuplex ? platform::create_memory_stream() : nullptr;
  *pFrontStream = front_.get();
  // The caller gets a reference of its own; the sink's keeps the data readable until FinishPage
  // drops it.
  if (front_) front_->AddRef();
  *pBackStream = back_.get();
  if (back_) back_->AddRef();
  return platform::S_OK;
}

platform::HRESULT PageSink::SendProgress(std::int32_t lPage, std::int32_t lSide, std::int32_t lNumberOfLines,
                                         std::int32_t, std::int32_t lEndImage) noexcept {
  std::lock_guard lock(mutex_);
  const std::size_t side = lSide == 1 ? 1 : 0;
  // Counts arrive as increments: calls of 100 and 50 lines show 150. A side other than 1 counts as
  // front.
  lines_[side] += lNumberOfLines;
  // A running count on a terminal; a log gets one line a finished side.
  if (interactive_) {
    std::fprintf(progress_, "\rpage %u: %lld front and %lld back lines", number_, static_cast<long long>(lines_[0]),
                 static_cast<long long>(lines_[1]));
    std::fflush(progress_);
  }
  (void)lPage;
  // The page is encoded and written inside this call with the mutex held; FinishPage and WriteSide
  // rely on that and take no lock themselves.
  if (lEndImage > 2) FinishPage();
  return platform::S_OK;
}

// Both sides are written before the number moves on, because WriteSide names files by `number_`.
// It advances even when a side failed: after page 5 comes 6, with a gap rather than a reused name.
void PageSink::FinishPage() {
  // Wipes the running count so the lines printed per file start on a clean row.
  if (interactive_) std::fprintf(progress_, "\r\033[K");
  WriteSide(front_.get(), "front");
  WriteSide(back_.get(), "back");
  front_ = nullptr;
  back_ = nullptr;
  lines_ = {};
  ++number_;
}

void PageSink::WriteSide(platform::IStream* stream, const char* side) {
  if (stream == nullptr) return;
  const LayerTimer timer(times_, Layer::kPng);
  const std::vector<std::uint8_t> bytes = platform::stream_contents(stream);
  if (bytes.empty()) return;  // the view wrote nothing for this side
  std::string problem;
  const std::optional<BmpSide> image = ReadBmpSide(bytes, &problem);
  if (image) {
    // `page` only borrows the pixels, so `image` must live until WritePng returns.
    const PageImage page{image->width, image->height, image->bits_per_pixel, options_.resolution, image->pixels};
    const std::filesystem::path path = options_.output / BatchName(options_.batch, number_, side);
    problem = WritePng(path, page);
    if (problem.empty()) {
      // Counts sides, not pages: a duplex page can add 2.
      ++written_;
      std::fprintf(progress_, "page %u %s: %ux%u %s %u dpi -> %s\n", number_, side, page.width, page.height,
                   ModeName(options_.mode), options_.resolution, path.c_str());
      std::fflush(progress_);
      return;
    }
  }
  // Keeps the first failure only; later pages are still tried.
  if (problem_.empty()) problem_ = problem;
}

int PageSink::Written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

std::string PageSink::Problem() const {
  std::lock_guard lock(mutex_);
  return problem_;
}

}  // namespace mainjob
