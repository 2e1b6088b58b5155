// The model's stage lists (at most 8 entries each) and the parameter blocks
// their entries point to; blocks live in the model and stay valid until the
// next rebuild.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "oemdriver/imageproc/image_process_stage_list.h"

namespace oem {

using ImageProcessEntry = oemdriver::imageproc::ImageProcessEntry;

inline constexpr std::size_t kMaxStageEntries = 8;
// Large enough for the largest block a model builds (YCC with its tables).
inline constexpr std::size_t kStageBlockSize = 1064;

struct StageBlock {
  alignas(8) std::array<std::uint8_t, kStageBlockSize> bytes{};
  std::uint8_t* data() { return bytes.data(); }
  const std::uint8_t* data() const { return bytes.data(); }
  void Clear() { bytes.fill(0); }
};

class StageList {
 public:
  void Clear() {
    count_ = 0;
    overflow_ = false;
  }
  // False (and the entry dropped) when the list is full.
  bool Append(std::uint32_t stage, const StageBlock& block);
  bool Empty() const { return count_ == 0; }
  bool Overflowed() const { return overflow_; }
  std::uint32_t Count() const { return count_; }
  const ImageProcessEntry* Entries() const { return count_ != 0 ? entries_.data() : nullptr; }
  std::uint32_t IdAt(std::uint32_t at) const { return entries_[at].StageId; }
  std::vector<std::uint32_t> Ids() const;

 private:
  std::array<ImageProcessEntry, kMaxStageEntries> entries_{};
  std::uint32_t count_ = 0;
  bool overflow_ = false;
};

// One block per stage kind and side.
struct StageBlocks {
  StageBlock pack;
  StageBlock gamma_front, gamma_rear;
  StageBlock cut_front, cut_rear;
  StageBlock scale;
  StageBlock mirror;
  StageBlock ycc_to_color;
  StageBlock color_convert;
  StageBlock color_to_ycc;
  StageBlock gamma2_front, gamma2_rear;
  StageBlock bilevel;
  StageBlock padding;
  StageBlock unpack;
};

}  // namespace oem
