// The progress view's own interfaces: IMRVPrgsView, through which the client
// hands in its callback, and the callback the client implements. The module
// reaches its client only through these and the streams the client returns.
#pragma once

#include <cstdint>

#include "platform/com/stream.h"
#include "platform/com/unknown.h"

namespace progress_view {

using platform::CLSID;
using platform::guid;
using platform::HRESULT;
using platform::IID;
using platform::IStream;
using platform::IUnknown;

inline constexpr CLSID CLSID_MRVPrgsView = guid("{54FD6DBC-3D07-4172-A0E4-620D5443AA5F}");
inline constexpr IID LIBID_MRVPrgsViewLib = guid("{3FAA4C95-AE2E-44B0-A59C-AE3401B739DA}");

// Implemented by the client; called from the module's worker thread.
struct _IMRVPrgsViewCallback : IUnknown {
  using Parent = IUnknown;
  static constexpr IID kIid = guid("{B55ADE14-057A-4015-B721-2C3EA18AF700}");

  virtual HRESULT SetPageDimensions(std::int32_t lWidth, std::int32_t lHeight, std::int32_t lXDPI, std::int32_t lYDPI,
                                    std::int32_t lDuplex, std::int32_t lBitsPerPixel, std::int32_t lBytesPerLine,
                                    std::int32_t lPixelGender) noexcept = 0;
  // The current page's streams, one reference each; null leaves a side unwritten.
  virtual HRESULT GetPageStreams(IStream** pFrontStream, IStream** pBackStream) noexcept = 0;
  virtual HRESULT SendProgress(std::int32_t lPage, std::int32_t lSide, std::int32_t lNumberOfLines,
                               std::int32_t lLineOffset, std::int32_t lEndImage) noexcept = 0;

 protected:
  ~_IMRVPrgsViewCallback() = default;
};

// What a client may implement beside its callback to learn more of each
// side than its lines: the view asks the callback for it, and a client
// without it is told nothing more.
struct _IMRVPrgsViewSideCallback : IUnknown {
  using Parent = IUnknown;
  static constexpr IID kIid = guid("{80877D47-D31B-43FF-8F4F-8062880C688F}");

  // A side (0 front, 1 back) of the page has ended, before the progress
  // that reports its end; lFacts holds the kSide... bits that apply.
  virtual HRESULT SideEnded(std::int32_t lPage, std::int32_t lSide, std::int32_t lFacts) noexcept = 0;

 protected:
  ~_IMRVPrgsViewSideCallback() = default;
};

// The side filled the frame and its sheet went on: the side was cut there.
inline constexpr std::int32_t kSideWasCut = 0x1;

struct IMRVPrgsView : IUnknown {
  using Parent = IUnknown;
  static constexpr IID kIid = guid("{B897D896-A305-427D-9B53-DDE95734227C}");

  // Keeps one reference on the callback; null clears it.
  virtual HRESULT SetCallback(_IMRVPrgsViewCallback* pCallback) noexcept = 0;

 protected:
  ~IMRVPrgsView() = default;
};

}  // namespace progress_view
