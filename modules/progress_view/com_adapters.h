// The BMP writer's seams over COM-lite: a client's IStream as a page stream,
// the client's callback as the page callback, and a queued copy's descriptor
// read into the writer's block fields.
#pragma once

#include "framework/memmgr/memmgr_interfaces.h"
#include "modules/progress_view/bmp_page.h"
#include "modules/progress_view/prgsview_interfaces.h"
#include "platform/com/com_ptr.h"

namespace progress_view {

class ComPageStream final : public PageStream {
 public:
  explicit ComPageStream(platform::ComPtr<IStream> stream) : stream_(std::move(stream)) {}
  // Results are not looked at: a stream that refuses leaves its image short.
  void Write(std::span<const std::uint8_t> bytes) override;
  void SeekToStart() override;
  void SeekToEnd() override;

 private:
  platform::ComPtr<IStream> stream_;
};

// Calls the client's callback; the streams it hands out are kept, one
// reference each, until the writer lets go of them.
class ClientCallback final : public PageCallback {
 public:
  explicit ClientCallback(platform::ComPtr<_IMRVPrgsViewCallback> callback)
      : callback_(std::move(callback)), sides_(callback_ ? callback_.query<_IMRVPrgsViewSideCallback>() : nullptr) {}
  void SetPageDimensions(std::int32_t width, std::int32_t height, std::int32_t xDpi, std::int32_t yDpi,
                         std::int32_t duplex, std::int32_t bitsPerPixel, std::int32_t bytesPerLine,
                         std::int32_t pixelGender) override;
  PageStreams GetPageStreams() override;
  void SendProgress(std::int32_t page, std::int32_t side, std::int32_t lines, std::int32_t lineOffset,
                    std::int32_t endImage) override;
  void SideEnded(std::int32_t page, std::int32_t side, std::int32_t facts) override;

 private:
  platform::ComPtr<_IMRVPrgsViewCallback> callback_;
  platform::ComPtr<_IMRVPrgsViewSideCallback> sides_;  // null: the client asks for no more
};

// Every field the writer uses; the first failing read's HRESULT.
HRESULT ReadBlockFields(memmgr::IRasterBlockDescriptor* descriptor, BlockFields& fields);

}  // namespace progress_view
