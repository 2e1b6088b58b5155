// The pictures of the scanner the button application shows: two 36 x 36
// cells of bitmap 201 (72 x 36, white transparent) and icon 202 at 48 x 48.
// The resources are placeholders drawn here until the artwork exists.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/com/picture.h"

inline constexpr std::uint32_t kPresentationCell = 36;
inline constexpr std::uint32_t kPresentationIconSize = 48;

// Bitmap 201: 72 x 36 pixels, 24 bits, R,G,B from the top row.
std::vector<std::uint8_t> PresentationBitmap();

// Cell 0 or 1 of the bitmap as an icon, white pixels transparent; null for
// another index.
std::shared_ptr<const platform::IconImage> PresentationCell(std::uint32_t index);

// Icon group 202 at 48 x 48.
std::shared_ptr<const platform::IconImage> PresentationIcon();
