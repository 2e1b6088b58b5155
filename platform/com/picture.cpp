// Picture objects over icons.
#include "platform/com/picture.h"

#include "platform/com/com_object.h"

namespace platform {

namespace {

// Immutable after construction: the getters only read the shared icon, so they need no lock.
class IconPicture final : public ComObject<IconPicture, IPicture> {
 public:
  // Assumes a non-null icon, since the size getters dereference it unchecked; create_icon_picture
  // makes sure of that.
  explicit IconPicture(std::shared_ptr<const IconImage> icon) : icon_(std::move(icon)) {}

  HRESULT get_Type(std::int16_t* type) noexcept override {
    if (type == nullptr) return E_POINTER;
    *type = PICTYPE_ICON;
    return S_OK;
  }
  HRESULT get_Width(std::int32_t* width) noexcept override {
    if (width == nullptr) return E_POINTER;
    *width = static_cast<std::int32_t>(icon_->width);
    return S_OK;
  }
  HRESULT get_Height(std::int32_t* height) noexcept override {
    if (height == nullptr) return E_POINTER;
    *height = static_cast<std::int32_t>(icon_->height);
    return S_OK;
  }
  HRESULT get_Icon(std::shared_ptr<const IconImage>* icon) noexcept override {
    if (icon == nullptr) return E_POINTER;
    *icon = icon_;
    return S_OK;
  }

 private:
  std::shared_ptr<const IconImage> icon_;
};

}  // namespace

HRESULT create_icon_picture(std::shared_ptr<const IconImage> icon, const IID& iid, void** picture) {
  if (picture == nullptr) return E_POINTER;
  *picture = nullptr;
  // The pixel count must match the size exactly, so a 32 by 32 icon needs 1024 entries and users
  // can index by row and column. Widening width first makes the product a size_t rather than a
  // 32-bit value that could wrap.
  if (!icon || icon->width == 0 || icon->height == 0 || icon->rgba.size() != std::size_t{icon->width} * icon->height) {
    return E_INVALIDARG;
  }
  try {
    return query_out(make_com_object<IconPicture>(std::move(icon)), iid, picture);
  } catch (const std::bad_alloc&) {
    // Allocation failure becomes an HRESULT here, so COM callers see no exception for it.
    return E_OUTOFMEMORY;
  }
}

}  // namespace platform
