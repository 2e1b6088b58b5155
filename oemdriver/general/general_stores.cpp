// The skew queue and the endorser page settings.
#include "oemdriver/general/general_stores.h"

namespace oem {

// Keeps two small stores, each behind its own mutex: a ring of skew angles and the endorser
// settings bytes. The ring is a start index and a count, so with first_ 98 and count_ 3 the next
// angle goes to slot 1.
bool SkewQueue::Append(std::uint16_t angle) {
  std::lock_guard lock(mutex_);
  if (count_ == kCapacity) return false;
  angles_[(first_ + count_) % kCapacity] = angle;
  ++count_;
  return true;
}

std::uint16_t SkewQueue::TakeOldest() {
  std::lock_guard lock(mutex_);
  if (count_ == 0) return kEmpty;
  const std::uint16_t angle = angles_[first_];
  first_ = (first_ + 1) % kCapacity;
  --count_;
  return angle;
}

std::size_t SkewQueue::Size() const {
  std::lock_guard lock(mutex_);
  return count_;
}

void SkewQueue::Clear() {
  std::lock_guard lock(mutex_);
  first_ = count_ = 0;
}

void EndorserPageSettings::Replace(std::span<const std::uint8_t> bytes) {
  // Copied before the lock is taken; after the swap this vector holds the old bytes and frees them
  // once the lock is released.
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  std::lock_guard lock(mutex_);
  bytes_.swap(copy);
}

std::vector<std::uint8_t> EndorserPageSettings::Copy() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

void EndorserPageSettings::Clear() {
  std::vector<std::uint8_t> none;
  std::lock_guard lock(mutex_);
  bytes_.swap(none);
}

}  // namespace oem
