// Building, keeping and handing out the background raster.
#include "oemdriver/background/background_state.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "oemdriver/background/background_dump.h"
#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/imageproc/stage_list_log.h"

namespace oem {

using oemdriver::imageproc::ImageProcessStageList;

// The static is built on the first call, and the language makes that first call safe between
// threads.
BackgroundState& Background() {
  static BackgroundState state;
  return state;
}

// A failed build leaves a zeroed, non-empty raster under the same key, so failed_ has to be tested
// too. An empty key_ equals no window. Takes mutex_ itself, so it must not be called with the lock
// held.
bool BackgroundState::CanKeep(const BackgroundWindow& window, bool gamma_changed) const {
  std::lock_guard lock(mutex_);
  return !raster_.empty() && key_ == window && !gamma_changed && !failed_;
}

// Runs one raw side through its list and copies the result to strip. Build calls it with mutex_
// held, which is why it reads size_ without locking; locking again here would deadlock.
bool BackgroundState::BuildStrip(std::span<const std::uint8_t> raw, const BackgroundList& list, bool rear,
                                 std::uint8_t* strip) {
  // Output starts as the raw side itself, so an empty list copies the raw bytes unchanged; Process
  // redirects both variables when there are stages.
  const std::uint8_t* output = raw.data();
  std::uint32_t output_size = static_cast<std::uint32_t>(raw.size());
  ImageProcessStageList stages;
  if (list.count > 0) {
    DebugPrint(kLogLevelCalls,
               rear ? "Background Rear Page Image Process Count = %i" : "Background Front Page Image Process Count = %i",
               list.count);
    oemdriver::imageproc::LogImageProcessStages(kLogLevelCalls, list.count, list.entries);
    if (!stages.Setup(list.count, list.entries) || !stages.BeginPage() ||
        !stages.Process(raw.data(), output_size, &output, &output_size)) {
      return false;
    }
  }
  // Never more than the strip holds, whatever the raw side or a list gives.
  std::memcpy(strip, output, std::min(output_size, size_));
  return true;
}

// Every outcome runs on to MarkReady, failure included, so a caller waiting in CopyOut is not left
// hanging by a build that went wrong.
BackgroundState::Outcome BackgroundState::Build(const BackgroundWindow& window, bool gamma_changed,
                                                const std::function<std::optional<BackgroundSource>()>& source) {
  Outcome outcome = Outcome::kBuilt;
  const std::uint32_t size = StripSize(window);
  if (CanKeep(window, gamma_changed)) {
    outcome = Outcome::kKept;
  } else if (size == 0 || window.scan_mode < 2) {
    // Line art and halftone have no background.
    outcome = Outcome::kNothing;
  } else {
    // Asked for before the lock is taken, so CopyOut can still hand out the earlier raster while
    // the raw data is being obtained.
    std::optional<BackgroundSource> raw = source();
    // Held over sizes, allocation and both strips, so a copy sees either the old raster or the
    // finished new one.
    std::unique_lock lock(mutex_);
    size_ = size;
    pixels_ = window.pixel_num;
    has_rear_ = window.scan_method == 4;
    try {
      // The zero fill matters when a stage list or raw side gives less than a strip: the rest
      // stays zero. Two lines of 4 bytes make 8 bytes, or 16 with a rear strip.
      raster_.assign(std::size_t{size} * (has_rear_ ? 2 : 1), 0);
    } catch (const std::bad_alloc&) {
      raster_.clear();
      raster_.shrink_to_fit();
      size_ = 0;
      outcome = Outcome::kFailed;
    }
    if (outcome == Outcome::kBuilt) {
      bool ok = raw.has_value();
      if (ok) DumpBackgroundRaw(raw->front, raw->rear, raw->raw_pixels, window.background_lines);
      // Here the raw rear goes through the front list into the front strip, since that is the side
      // the caller wants.
      if (ok && raw->rear_into_front) {
        ok = BuildStrip(raw->rear, raw->front_list, false, raster_.data());
      } else if (ok) {
        ok = BuildStrip(raw->front, raw->front_list, false, raster_.data());
        if (ok && has_rear_) ok = BuildStrip(raw->rear, raw->rear_list, true, raster_.data() + size_);
      }
      if (ok) {
        const std::span<const std::uint8_t> all(raster_);
        DumpBackgroundOut(all.first(size_), has_rear_ ? all.subspan(size_, size_) : std::span<const std::uint8_t>{},
                          pixels_, window.background_lines);
      }
      if (!ok) {
        // The size stays, so callers get a zeroed strip of the expected length rather than
        // nothing.
        std::fill(raster_.begin(), raster_.end(), 0);
        outcome = Outcome::kFailed;
      }
    }
    failed_ = outcome == Outcome::kFailed;
  }
  {
    // The build's lock ended with its branch, so the key needs its own. MarkReady locks again,
    // hence the inner scope.
    std::lock_guard lock(mutex_);
    key_ = window;
  }
  MarkReady();
  return outcome;
}

// Clears the flag only; raster and key stay, so the next Build can still keep them.
void BackgroundState::ResetReady() {
  DebugPrint(kLogLevelCalls, "Reset background event");
  std::lock_guard lock(mutex_);
  ready_ = false;
}

void BackgroundState::MarkReady() {
  {
    // The flag changes under the mutex so that a waiter cannot miss it between testing ready_ and
    // going to sleep.
    std::lock_guard lock(mutex_);
    ready_ = true;
  }
  ready_changed_.notify_all();
}

std::uint32_t BackgroundState::CopyOut(std::uint8_t* buffer, std::uint32_t length, bool rear_page_pending) {
  std::unique_lock lock(mutex_);
  if (!ready_) {
    DebugPrint(kLogLevelCalls, "wait Background");
    // Waiting releases the mutex so that Build can take it; the predicate covers spurious wakeups.
    // There is no timeout, so each ResetReady needs a later MarkReady.
    ready_changed_.wait(lock, [this] { return ready_; });
  }
  if (raster_.empty() || buffer == nullptr) return 0;
  // With two strips of 8 bytes, a pending rear page reads 8 bytes from offset 8; otherwise 16 are
  // read from offset 0. A one-sided raster gives its front strip either way.
  const std::uint8_t* source = rear_page_pending && has_rear_ ? raster_.data() + size_ : raster_.data();
  const std::uint32_t size = has_rear_ && !rear_page_pending ? 2 * size_ : size_;
  const std::uint32_t copied = std::min(length, size);
  std::memcpy(buffer, source, copied);
  return copied;
}

// Leaves ready_ alone and wakes nobody.
void BackgroundState::Reset() {
  std::lock_guard lock(mutex_);
  raster_.clear();
  raster_.shrink_to_fit();
  key_.reset();
  size_ = 0;
  pixels_ = 0;
  has_rear_ = false;
  failed_ = false;
}

// The span points into raster_ and the lock ends with the call, so use it before the next Build or
// Reset replaces the bytes.
std::span<const std::uint8_t> BackgroundState::FrontLine() const {
  std::lock_guard lock(mutex_);
  if (raster_.empty() || key_ == std::nullopt || key_->background_lines == 0) return {};
  // The strip holds equal lines back to back: 8 bytes over 2 lines give a line of 4.
  return {raster_.data(), size_ / key_->background_lines};
}

std::span<const std::uint8_t> BackgroundState::RearLine() const {
  std::lock_guard lock(mutex_);
  if (raster_.empty() || !has_rear_ || key_ == std::nullopt || key_->background_lines == 0) return {};
  return {raster_.data() + size_, size_ / key_->background_lines};
}

}  // namespace oem
