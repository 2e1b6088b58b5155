// The background raster of this process: one front strip and, for two-sided
// windows, one rear strip in the caller's pixel format; kept between jobs
// while the window stays the same; handed to callers once the job's IO
// thread has built it or has ended.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "oemdriver/background/padding_colour.h"
#include "oemdriver/imageproc/image_process_stage_list.h"

namespace oem {

// The caller's window as the raster depends on it.
struct BackgroundWindow {
  std::uint16_t xres = 0;
  std::uint8_t scan_mode = 0;
  std::uint8_t scan_method = 0;
  std::uint8_t background_lines = 0;
  std::uint16_t pixel_num = 0;
  std::uint8_t bit_per_pixel = 0;
  bool operator==(const BackgroundWindow&) const = default;
};

// A model's stage list for one background side.
struct BackgroundList {
  std::uint32_t count = 0;
  const oemdriver::imageproc::ImageProcessEntry* entries = nullptr;
};

// What one build works from: the raw sides as the scanner sent them, split
// already, and the lists that turn them into the caller's format.
struct BackgroundSource {
  std::span<const std::uint8_t> front;
  std::span<const std::uint8_t> rear;
  BackgroundList front_list;
  BackgroundList rear_list;
  // The derived window reads both sides while the caller wants the rear only.
  bool rear_into_front = false;
  // Pixels of a raw line, for the dumps.
  std::uint32_t raw_pixels = 0;
};

class BackgroundState {
 public:
  enum class Outcome { kBuilt, kKept, kNothing, kFailed };

  // Strip size for a window.
  static std::uint32_t StripSize(const BackgroundWindow& window) {
    return std::uint32_t{window.background_lines} * (std::uint32_t{window.pixel_num} * window.bit_per_pixel / 8);
  }
  // Whether the raster of this window can be kept as it is.
  bool CanKeep(const BackgroundWindow& window, bool gamma_changed) const;
  // The common frame of every way of building: cache check, allocation, the
  // lists, the strips; a failure leaves a zeroed raster and makes the next
  // job try again. `source` is asked for only when a build is needed; an
  // empty optional from it is a failure to obtain the raw data. Marks the
  // raster ready and wakes a waiting caller.
  Outcome Build(const BackgroundWindow& window, bool gamma_changed,
                const std::function<std::optional<BackgroundSource>()>& source);

  // StartJob: no raster ready for the new job yet.
  void ResetReady();
  // The IO thread has ended (or finished the raster): wakes every waiter.
  void MarkReady();
  // Waits until the job's raster is ready or its IO thread ended, then
  // copies min(length, size) bytes: during a pending rear page only the rear
  // strip, otherwise both strips of a two-sided window. Returns the bytes copied.
  std::uint32_t CopyOut(std::uint8_t* buffer, std::uint32_t length, bool rear_page_pending);
  // TerminateDriver: no raster, and the next job builds anew.
  void Reset();

  // The first line of each strip, for the padding colours (empty without one).
  std::span<const std::uint8_t> FrontLine() const;
  std::span<const std::uint8_t> RearLine() const;
  std::uint32_t Pixels() const { return pixels_; }
  bool Failed() const { return failed_; }
  std::uint32_t Size() const { return size_; }

  // The engine's way of starting a job for GetBackgroundRaster when none
  // runs; false when the job could not start (the engine has cleaned up).
  std::function<bool()> start_job_if_idle;

 private:
  bool BuildStrip(std::span<const std::uint8_t> raw, const BackgroundList& list, bool rear, std::uint8_t* strip);

  // Guards the raster against a caller copying it while a build replaces it.
  mutable std::mutex mutex_;
  std::condition_variable ready_changed_;
  bool ready_ = false;
  std::vector<std::uint8_t> raster_;
  bool has_rear_ = false;
  std::uint32_t size_ = 0;
  std::uint32_t pixels_ = 0;
  std::optional<BackgroundWindow> key_;
  bool failed_ = false;
};

// The one background state of this process.
BackgroundState& Background();

}  // namespace oem
