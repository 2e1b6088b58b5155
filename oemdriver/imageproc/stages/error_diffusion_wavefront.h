// Error diffusion of a batch of lines at once: line i of the batch runs two
// pixels behind line i - 1, so that all of them take each step together in
// vectors. An even line enters with the last error of the odd line before
// it, which is not known when it starts: it starts from a guess, and a
// second, scalar pass redoes the pixels that a wrong guess (or a line above
// that changed) reaches, until its sums meet the guessed ones again.
#pragma once

#include <cstdint>
#include <memory>

namespace oemdriver::imageproc {

class DiffusionWavefront {
 public:
  static constexpr std::uint32_t kMaxLines = 32;
  // Wider lines keep to the line-pair path rather than hold large scratch.
  static constexpr std::uint32_t kMaxPixels = 1u << 16;

  // Scratch for lines of `pixel` pixels; false when memory runs out.
  bool Allocate(std::uint32_t pixel);
  bool Allocated() const { return pixel_ != 0; }

  // Lines the next batch takes out of `available` (0: use the line-pair path).
  std::uint32_t BatchLines(std::uint32_t available, std::uint32_t simd_flags) const;

  // White (1) or black (0) per pixel of the last batch, line after line.
  const std::uint8_t* White() const { return white_.get(); }

  // Diffuses `lines` (from BatchLines) lines of 8-bit gray from `in`; the
  // last of them compares itself with itself where it would look at the
  // line below when `ends_packet`. `buffer` holds the two error rows; the
  // first line is even when `first_even`.
  void Run(std::uint32_t lines, const std::uint8_t* in, bool ends_packet, bool first_even, std::int16_t* buffer,
           std::uint32_t simd_flags);

 private:
  std::uint32_t pixel_ = 0;
  std::unique_ptr<std::int16_t[]> skewed_dark_;  // per step, one entry per line
  std::unique_ptr<std::int16_t[]> sums_;         // per step, one entry per line
  std::unique_ptr<std::uint8_t[]> white_;
};

}  // namespace oemdriver::imageproc
