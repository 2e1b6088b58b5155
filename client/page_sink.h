// The progress view's client in the main job: hands out memory streams for
// each page, and when the view reports a page's streams finished, hands
// each side to the encoders, which turn it into a PNG file named by the
// batch pattern while the scan goes on.
#pragma once

#include <array>
#include <future>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <mutex>
#include <string>

#include "modules/progress_view/prgsview_interfaces.h"
#include "platform/com/com_object.h"
#include "client/layer_times.h"
#include "client/page_claims.h"
#include "client/page_encoder.h"
#include "client/scan_options.h"
#include "client/side_stream.h"

namespace mainjob {

class PageSink final : public platform::ComObject<PageSink, progress_view::_IMRVPrgsViewCallback,
                                                  progress_view::_IMRVPrgsViewSideCallback> {
 public:
  // `encoder` gets the sides (it outlives the sink's pages), each written
  // into the file claimed for it in `claims` before its sheet was fed.
  PageSink(const ScanOptions& options, std::FILE* progress, PageEncoder& encoder, PageClaims& claims);

  platform::HRESULT SetPageDimensions(std::int32_t lWidth, std::int32_t lHeight, std::int32_t lXDPI,
                                      std::int32_t lYDPI, std::int32_t lDuplex, std::int32_t lBitsPerPixel,
                                      std::int32_t lBytesPerLine, std::int32_t lPixelGender) noexcept override;
  platform::HRESULT GetPageStreams(platform::IStream** pFrontStream, platform::IStream** pBackStream) noexcept override;
  platform::HRESULT SendProgress(std::int32_t lPage, std::int32_t lSide, std::int32_t lNumberOfLines,
                                 std::int32_t lLineOffset, std::int32_t lEndImage) noexcept override;
  // Whether the side was cut, for its progress line.
  platform::HRESULT SideEnded(std::int32_t lPage, std::int32_t lSide, std::int32_t lFacts) noexcept override;

 private:
  // Hands over the side whose last lines arrived (0 front, 1 back), so it
  // is encoded while the sheet's other side is still read.
  void FinishSide(std::size_t side);
  void FinishPage();
  // The page being written: claimed page taken when its first side is done.
  ClaimedPage& Page();
  void HandOver(platform::ComPtr<SideStream> stream, const char* side, std::uint32_t number,
                std::optional<ClaimedSide> claimed, bool cut);

  const ScanOptions options_;
  std::FILE* progress_;
  PageEncoder& encoder_;
  PageClaims& claims_;
  const bool interactive_;
  // Room for every side in flight: the two being written and those the
  // encoders hold.
  const std::shared_ptr<SideMemory> memory_;
  mutable std::mutex mutex_;
  platform::ComPtr<SideStream> front_, back_;
  std::uint32_t number_;
  std::optional<ClaimedPage> page_;
  std::array<std::int64_t, 2> lines_{};  // front, back
  std::array<bool, 2> cut_{};            // front, back: filled the frame, the sheet went on
  std::size_t expected_bytes_ = 0;        // of a side, as the view announced the page
  // The first sheet's side memory made ready while the scan waits for it;
  // waited for when the sink goes.
  std::future<void> prepared_;
};

// The side a BMP image of the progress view holds, written as a PNG file at
// `path` (into `claimed`, the file claimed for it, when given); what the
// encoder reports of it.
// `cut`: the scanner said the side filled the frame while its sheet went on.
EncodedSide EncodeBmpSide(std::span<const std::uint8_t> bmp, const std::filesystem::path& path,
                          const ScanOptions& options, std::uint32_t number, const char* side,
                          std::optional<ClaimedSide>* claimed = nullptr, bool cut = false);

}  // namespace mainjob
