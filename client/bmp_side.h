// A page side the progress view wrote as a BMP image, handed to the PNG
// encoder line by line where it lies: no copy of the side, and a line of
// its own only where the palette must be read through.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "client/png_page.h"

namespace mainjob {

// The side's lines over `bytes` (which must outlive them), top line first:
// 24 bits as B,G,R; 8 bits as gray through the palette; 1 bit black where
// the palette's colour is dark. Nullopt with the reason in *problem when the
// bytes are no BMP image of 1, 8 or 24 bits per pixel, or lie about their size.
std::optional<PageLines> ReadBmpSide(std::span<const std::uint8_t> bytes, std::uint32_t resolution,
                                     std::string* problem);

}  // namespace mainjob
