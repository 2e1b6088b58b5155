// The BMP writer over client streams, the client's callback and descriptors.
#include "modules/progress_view/com_adapters.h"

#include <algorithm>

#include "platform/text/bstr.h"

namespace progress_view {

using platform::S_OK;

void ComPageStream::Write(std::span<const std::uint8_t> bytes) {
  // IStream counts in 32 bits: larger rows go in pieces.
  constexpr std::size_t kPiece = 1u << 30;
  // A span of 3 GiB takes three calls, and an empty one takes none. The first result other than
  // S_OK drops whatever is left.
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kPiece);
    std::uint32_t written = 0;
    if (stream_->Write(bytes.data(), static_cast<std::uint32_t>(n), &written) != S_OK) return;
    bytes = bytes.subspan(n);
  }
}

// The null argument says that the new position is not wanted. The writer comes here to overwrite
// the header, then must go back to the end before more rows follow.
void ComPageStream::SeekToStart() { stream_->Seek(0, platform::STREAM_SEEK_SET, nullptr); }
void ComPageStream::SeekToEnd() { stream_->Seek(0, platform::STREAM_SEEK_END, nullptr); }

void ClientCallback::SetPageDimensions(std::int32_t width, std::int32_t height, std::int32_t xDpi, std::int32_t yDpi,
                                       std::int32_t duplex, std::int32_t bitsPerPixel, std::int32_t bytesPerLine,
                                       std::int32_t pixelGender) {
  callback_->SetPageDimensions(width, height, xDpi, yDpi, duplex, bitsPerPixel, bytesPerLine, pixelGender);
}

PageStreams ClientCallback::GetPageStreams() {
  // Start as null so that a client which succeeds but sets only one pointer leaves the other side
  // without a stream.
  IStream* front = nullptr;
  IStream* back = nullptr;
  PageStreams streams;
  // A failing call hands out nothing (whatever it left in the pointers).
  if (platform::FAILED(callback_->GetPageStreams(&front, &back))) return streams;
  // Attach takes over the reference the client handed out without adding another; the
  // ComPageStream then holds it until its last owner lets go.
  auto frontRef = platform::ComPtr<IStream>::attach(front);
  auto backRef = platform::ComPtr<IStream>::attach(back);
  // A side without a stream stays empty in the result, and the writer skips it when writing.
  if (frontRef) streams.front = std::make_shared<ComPageStream>(std::move(frontRef));
  if (backRef) streams.back = std::make_shared<ComPageStream>(std::move(backRef));
  return streams;
}

void ClientCallback::SendProgress(std::int32_t page, std::int32_t side, std::int32_t lines, std::int32_t lineOffset,
                                  std::int32_t endImage) {
  callback_->SendProgress(page, side, lines, lineOffset, endImage);
}

void ClientCallback::SideEnded(std::int32_t page, std::int32_t side, std::int32_t facts) {
  // A client without the side interface is simply not told; its progress reports do not depend on
  // it.
  if (sides_) sides_->SideEnded(page, side, facts);
}

HRESULT ReadBlockFields(memmgr::IRasterBlockDescriptor* d, BlockFields& f) {
  using D = memmgr::IRasterBlockDescriptor;
  // Pairs a descriptor getter with the member it fills, so one loop can read all the integer
  // fields with the same error handling. A new integer field needs its own row in the table.
  struct Field {
    HRESULT (D::*get)(std::int32_t*) noexcept;
    std::int32_t BlockFields::*into;
  };
  static constexpr Field kFields[] = {
      {&D::get_PixelFormat, &BlockFields::pixelFormat},   {&D::get_Alignment, &BlockFields::alignment},
      {&D::get_PixelGender, &BlockFields::pixelGender},   {&D::get_BytesPerLine, &BlockFields::bytesPerLine},
      {&D::get_Page, &BlockFields::page},                 {&D::get_Side, &BlockFields::side},
      {&D::get_LineOffset, &BlockFields::lineOffset},     {&D::get_NumberOfLines, &BlockFields::numberOfLines},
      {&D::get_Width, &BlockFields::width},               {&D::get_XResolution, &BlockFields::xResolution},
      {&D::get_YResolution, &BlockFields::yResolution},   {&D::get_BoundaryLevel, &BlockFields::boundaryLevel},
      {&D::get_BitsPerPixel, &BlockFields::bitsPerPixel}, {&D::get_LinesPerSide, &BlockFields::linesPerSide},
      {&D::get_SideOrder, &BlockFields::sideOrder},
  };
  for (const Field& field : kFields) {
    const HRESULT hr = (d->*field.get)(&(f.*field.into));
    // A success code other than S_OK becomes E_UNEXPECTED, so the caller sees a failure and does
    // not use a field that may not have been set. Fields read earlier keep their new values, so
    // after a failure the structure is only partly filled.
    if (hr != S_OK) return platform::FAILED(hr) ? hr : platform::E_UNEXPECTED;
  }
  platform::Bstr xml;
  const HRESULT hr = d->get_ResultXML(xml.put());
  if (platform::FAILED(hr)) return hr;
  // A null string, or one that does not convert to UTF-8, gives an empty result text and not an
  // error, so the block's pixels can still be shown.
  f.resultXml = xml.is_null() ? std::string() : xml.to_utf8().value_or(std::string());
  return S_OK;
}

}  // namespace progress_view
