// Watching a payload's block records for the HAL's progress.
#include "modules/inproc_hal/raster_progress.h"

#include <algorithm>
#include <cstring>

namespace inproc_hal {

namespace {

// Header, state and the records of 500 blocks: more than a payload has.
constexpr std::uint64_t kWatchedBytes = 64 * 1024;

}  // namespace

RasterProgress::RasterProgress(memmgr::IVBuffer* payload) : payload_(payload) {
  std::uint64_t size = 0;
  if (payload_ != nullptr && payload_->GetSize(&size) == platform::S_OK) size_ = std::min(size, kWatchedBytes);
  last_ = Look();
}

std::vector<std::uint8_t> RasterProgress::Look() const {
  std::vector<std::uint8_t> bytes;
  if (size_ == 0) return bytes;
  std::uint8_t* view = nullptr;
  if (payload_->MapView(0, size_, &view) != platform::S_OK || view == nullptr) return bytes;
  bytes.assign(view, view + size_);
  payload_->UnmapView(view);
  return bytes;
}

bool RasterProgress::Advanced() {
  std::vector<std::uint8_t> now = Look();
  if (now.empty()) return false;
  const bool changed = now != last_;
  last_ = std::move(now);
  return changed;
}

}  // namespace inproc_hal
