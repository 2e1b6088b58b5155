// Helpers for the stage tests: one-stage lists, parameter blocks, and running
// a page through a list in packets of a chosen line count.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "oemdriver/imageproc/image_process_stage_list.h"
#include "oemdriver/imageproc/stage_params.h"

namespace oemdriver::imageproc::testing {

using Bytes = std::vector<std::uint8_t>;

template <class Params>
Bytes Block(const Params& p) {
  Bytes b(Params::kSize, 0);
  p.Write(b.data());
  return b;
}

// A list of one stage with its parameter block.
class OneStage {
 public:
  OneStage(std::uint32_t id, Bytes block, std::optional<std::uint32_t> simd = std::nullopt)
      : list_(simd), block_(std::move(block)) {
    ImageProcessEntry entry{id, block_.data()};
    ok_ = list_.Setup(1, &entry);
  }
  bool ok() const { return ok_; }
  ImageProcessStageList& list() { return list_; }

  // One page in packets of `lines_per_packet` lines of `line_bytes` bytes
  // (0 = the whole page in one packet); the outputs concatenated.
  Bytes RunPage(const Bytes& page, std::uint64_t line_bytes, std::uint32_t lines_per_packet = 0) {
    Bytes out;
    EXPECT_TRUE(list_.BeginPage());
    const std::uint64_t step = lines_per_packet == 0 ? page.size() : line_bytes * lines_per_packet;
    for (std::uint64_t at = 0; at < page.size(); at += step) {
      const std::uint64_t n = std::min<std::uint64_t>(step, page.size() - at);
      const std::uint8_t* result = nullptr;
      std::uint32_t size = 0;
      EXPECT_TRUE(list_.Process(page.data() + at, static_cast<std::uint32_t>(n), &result, &size));
      if (size > 0) out.insert(out.end(), result, result + size);
    }
    return out;
  }

  Bytes RunPacket(const Bytes& packet) {
    const std::uint8_t* result = nullptr;
    std::uint32_t size = 0;
    EXPECT_TRUE(list_.Process(packet.data(), static_cast<std::uint32_t>(packet.size()), &result, &size));
    return Bytes(result, result + size);
  }

 private:
  ImageProcessStageList list_;
  Bytes block_;
  bool ok_ = false;
};

// Deterministic test image: a smooth gradient with some texture.
inline Bytes TestImage(std::uint32_t width_bytes, std::uint32_t lines, std::uint32_t seed = 1) {
  Bytes b(std::size_t{width_bytes} * lines);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint32_t y = 0; y < lines; ++y) {
    for (std::uint32_t x = 0; x < width_bytes; ++x) {
      state = state * 1664525u + 1013904223u;
      b[std::size_t{y} * width_bytes + x] = static_cast<std::uint8_t>((x * 3 + y * 5) / 2 + (state >> 29));
    }
  }
  return b;
}

inline GammaTable Identity() {
  GammaTable t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i);
  return t;
}

}  // namespace oemdriver::imageproc::testing
