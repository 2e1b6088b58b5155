// A picture object (IPicture) over an icon: the icon's pixels with their
// transparency, enough for a caller to draw it or learn its size.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/com/unknown.h"

namespace platform {

// An icon: RGBA pixels, row by row from the top; alpha 0 is transparent.
struct IconImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> rgba;  // 0xAARRGGBB
};

inline constexpr std::int16_t PICTYPE_ICON = 3;

struct IPicture : IUnknown {
  using Parent = IUnknown;
  static constexpr IID kIid = guid("{7BF80980-BF32-101A-8BBB-00AA00300CAB}");

  virtual HRESULT get_Type(std::int16_t* type) noexcept = 0;
  // Size in pixels.
  virtual HRESULT get_Width(std::int32_t* width) noexcept = 0;
  virtual HRESULT get_Height(std::int32_t* height) noexcept = 0;
  // The icon the picture shows; the picture shares it, never frees it.
  virtual HRESULT get_Icon(std::shared_ptr<const IconImage>* icon) noexcept = 0;

 protected:
  ~IPicture() = default;
};

// OleCreatePictureIndirect for an icon: E_INVALIDARG for a null or empty icon.
HRESULT create_icon_picture(std::shared_ptr<const IconImage> icon, const IID& iid, void** picture);

}  // namespace platform
