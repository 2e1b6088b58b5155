// The pace of a real scanner, for hosts whose time-outs and progress depend
// on it: a sheet takes 60 / pages-per-minute seconds to pass the sensors, and
// a side's lines become ready one after another over that time, counted from
// its pick (the sheet moves whether or not the host reads yet). At zero pages
// a minute every line is ready at once (memory speed). A pace set mid-sheet
// counts from the lines already passed, from the next read on.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace emulator {

class ScanPace {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ScanPace(std::uint32_t pages_per_minute = 0, std::uint32_t lines_passed = 0,
                    std::optional<Clock::time_point> start = std::nullopt)
      : pages_per_minute_(pages_per_minute), lines_passed_(lines_passed), start_(start) {}

  // When the first `lines_done` of a side's `side_lines` lines have passed the
  // sensor, counted from `start`, else from the first call; nothing without a pace.
  std::optional<Clock::time_point> ready_at(std::uint32_t lines_done, std::uint32_t side_lines) {
    if (pages_per_minute_ == 0 || side_lines == 0) return std::nullopt;
    const Clock::time_point now = Clock::now();
    if (!start_) start_ = now;
    const auto sheet = std::chrono::duration_cast<Clock::duration>(std::chrono::minutes(1)) / pages_per_minute_;
    const std::uint32_t ahead = lines_done > lines_passed_ ? lines_done - lines_passed_ : 0;
    return *start_ + sheet * ahead / side_lines;
  }

 private:
  std::uint32_t pages_per_minute_;
  std::uint32_t lines_passed_;
  std::optional<Clock::time_point> start_;
};

}  // namespace emulator
