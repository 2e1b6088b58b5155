// The expectation of a scanned page: the emulated sheet taken through the
// library's own image stages, in their plain variants (no processor
// variants), with parameter blocks the test writes itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <vector>

#include "oemdriver/imageproc/image_process_stage_list.h"
#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/imageproc/stage_table.h"
#include "oemdriver/model/stage_builders.h"

namespace oem::testing {

class ReferenceStages {
 public:
  // Bilinear scaling of a colour image.
  void ScaleColour(std::uint32_t src_width, std::uint32_t src_length, std::uint32_t dest_width,
                   std::uint32_t dest_length) {
    oemdriver::imageproc::ScaleParams p;
    p.dwSrcWidth = src_width;
    p.dwSrcLength = src_length;
    p.dwDestWidth = dest_width;
    p.dwDestLength = dest_length;
    p.blColor = 1;
    p.Write(Add(oemdriver::imageproc::kStageBilinearScale, p.kSize));
  }
  void MirrorColour(std::uint32_t pixels) {
    oemdriver::imageproc::MirrorParams{pixels, 3}.Write(
        Add(oemdriver::imageproc::kStageHorizontalMirror, oemdriver::imageproc::MirrorParams::kSize));
  }
  // Colour to gray with the luminance weights.
  void Gray(std::uint32_t pixels) {
    oemdriver::imageproc::ColorToGrayParams p;
    p.Pixel = pixels;
    p.CofficientR = kLuminanceR;
    p.CofficientG = kLuminanceG;
    p.CofficientB = kLuminanceB;
    p.Write(Add(oemdriver::imageproc::kStageColor24ToGray8, p.kSize));
  }
  // Gray to one bit: the line-art threshold, or a halftone pattern's table,
  // or (pattern 0) error diffusion.
  void LineArt(std::uint32_t pixels, std::uint8_t threshold) {
    oemdriver::imageproc::LineartParams{pixels, threshold}.Write(
        Add(oemdriver::imageproc::kStageGray8ToLineart, oemdriver::imageproc::LineartParams::kSize));
  }
  void Halftone(std::uint32_t pixels, std::uint8_t pattern) {
    if (pattern == 0) {
      oemdriver::imageproc::PixelParams{pixels}.Write(
          Add(oemdriver::imageproc::kStageGray8ToErrorDiffusion, oemdriver::imageproc::PixelParams::kSize));
      return;
    }
    oemdriver::imageproc::HalftoneParams p;
    p.Pixel = pixels;
    p.bTableIndex = static_cast<std::uint8_t>(pattern - 1);
    p.Write(Add(oemdriver::imageproc::kStageGray8ToHalftone, p.kSize));
  }

  // The whole image through the stages as one packet.
  std::vector<std::uint8_t> Run(const std::vector<std::uint8_t>& image) const {
    oemdriver::imageproc::ImageProcessStageList list(0u);
    EXPECT_TRUE(list.Setup(static_cast<std::uint32_t>(entries_.size()), entries_.data()));
    EXPECT_TRUE(list.BeginPage());
    const std::uint8_t* out = nullptr;
    std::uint32_t size = 0;
    EXPECT_TRUE(list.Process(image.data(), static_cast<std::uint32_t>(image.size()), &out, &size));
    return out == nullptr ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>(out, out + size);
  }

 private:
  std::uint8_t* Add(std::uint32_t stage, std::uint32_t size) {
    std::uint8_t* block = blocks_.emplace_back(size).data();
    entries_.push_back({stage, block});
    return block;
  }

  std::list<std::vector<std::uint8_t>> blocks_;  // stable addresses for the entries
  std::vector<oemdriver::imageproc::ImageProcessEntry> entries_;
};

}  // namespace oem::testing
