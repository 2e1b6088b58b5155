// Helpers the models' list builders share: one writer per parameter block
// and the mode conversion that ends the page and background lists.
#pragma once

#include <cstdint>

#include "oemdriver/model/inquiry_data.h"
#include "oemdriver/model/scan_geometry.h"
#include "oemdriver/model/scan_parameter.h"
#include "oemdriver/model/stage_blocks.h"

namespace oem {

// Luminance weights of the colour-to-gray stages and the YCC parts.
inline constexpr double kLuminanceR = 0.212671, kLuminanceG = 0.71516, kLuminanceB = 0.072169;
inline constexpr double kYccRPart = 0.299, kYccGPart = 0.587, kYccBPart = 0.114;

struct CutBlock {
  bool color = false;
  bool delay_top = false;
  std::uint32_t pixels = 0;
  SideCut cut;
  std::uint32_t lines = 0;  // the tail when the cut has none
  bool one_bit = false;     // pixel counts become bytes
  // A delayed top: lines dropped at the page start before the ring.
  std::uint32_t skip = 0;
  // Lines each line waits behind before it leaves; those still waiting when
  // the page ends never leave.
  std::uint32_t hold = 0;
};

struct ScaleBlock {
  std::uint32_t src_width = 0, src_length = 0, dest_width = 0, dest_length = 0;
  std::uint32_t rate_numerator = 0, rate_denominator = 0;
  bool color = false, by_rate = false;
};

struct ModeConversion {
  const ScanParameter& working;
  const ScanParameter& requested;
  const InquiryData& inquiry;
  const GammaTables& device_gamma;
  bool filter_channels = false;  // a colour filter takes its channel instead of weights
  bool patterns_direct = false;  // halftone numbers name the tables directly
  bool jpeg_as_plain = false;    // JPEG modes compare as colour and gray
};

// The blocks of a second software-gamma stage, or none.
struct SecondGamma {
  const StageBlock* front = nullptr;
  const StageBlock* rear = nullptr;
};

const StageBlock& WritePixelBlock(StageBlock& block, std::uint32_t pixels);
const StageBlock& WriteCutBlock(StageBlock& block, const CutBlock& cut);
const StageBlock& WriteScaleBlock(StageBlock& block, const ScaleBlock& scale);
const StageBlock& WriteMirrorBlock(StageBlock& block, std::uint32_t pixels, std::uint32_t channels);

void AppendBoth(StageList& front, StageList* rear, std::uint32_t stage, const StageBlock& block);

// Appends the stages that turn the working format into the requested one,
// when both the mode and the depth differ.
void AppendModeConversion(const ModeConversion& conversion, StageBlocks& blocks, StageList& front, StageList* rear,
                          const SecondGamma& second_gamma);

}  // namespace oem
