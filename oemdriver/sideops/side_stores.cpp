// The side operations' stores.
#include "oemdriver/sideops/side_stores.h"

namespace oem {

// The low three bits hold the magnitude and 8 marks a negative value: -3 gives 3 | 8 = 0xB, 9
// gives 1, and -8 gives 8, a sign with magnitude 0.
std::uint8_t ConvolutionNibble(std::int8_t coefficient) {
  if (coefficient >= 0) return static_cast<std::uint8_t>(coefficient & 7);
  return static_cast<std::uint8_t>(((-static_cast<int>(coefficient)) & 7) | 8);
}

ConvolutionFilter SideStores::Convolution() const {
  std::lock_guard lock(mutex_);
  return convolution_;
}

void SideStores::SetConvolution(const ConvolutionFilter& filter) {
  std::lock_guard lock(mutex_);
  convolution_ = filter;
}

ImprinterSettings SideStores::Imprinter() const {
  std::lock_guard lock(mutex_);
  return imprinter_;
}

void SideStores::SetImprinter(ImprinterSettings settings) {
  std::lock_guard lock(mutex_);
  // Any copy is made for the parameter before the lock is taken, so only a move happens under it.
  imprinter_ = std::move(settings);
}

MicrData SideStores::Micr() const {
  std::lock_guard lock(mutex_);
  return micr_;
}

void SideStores::SetMicr(const MicrData& micr) {
  std::lock_guard lock(mutex_);
  micr_ = micr;
}

void SideStores::Clear() {
  // One lock covers all three resets; calling the setters here would lock the non-recursive mutex
  // twice.
  std::lock_guard lock(mutex_);
  convolution_ = {};
  imprinter_ = {};
  micr_ = {};
}

}  // namespace oem
