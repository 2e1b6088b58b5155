// Page sides turned into PNG files on worker threads while the scan goes on,
// so encoding never holds up the scanner. A side handed in while every
// worker is busy and the queue is full waits until a worker takes one, and
// one that would take the sides held past the memory budget waits until an
// encoder is done: the job holds at most workers + queue sides, and no more
// bytes than the budget, whatever the number of sheets or cores. The
// workers run below the scan's priority: the scan's own threads come first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/layer_times.h"
#include "client/png_page.h"
#include "client/run_progress.h"
#include "client/scan_options.h"

namespace mainjob {

// What became of one side: its progress line once its file is in place, or
// why it could not be written.
struct EncodedSide {
  bool written = false;
  std::string text;
};

// One side's work, run on a worker; it owns the side's bytes.
using SideWork = std::function<EncodedSide()>;

// The start of a written side's progress line: "page 1 front: WxH mode dpi -> ".
std::string SideLine(std::uint32_t number, const char* side, const PageImage& page, Mode mode);
// What follows a side's line when, in a scan that ends each sheet at its own
// end, the scanner said the side was cut: it filled the frame and its sheet
// went on. A sheet exactly as long as the frame is as many rows, and not cut.
std::string CutNote(const ScanOptions& options, bool cut);

// The bytes of the sides held at once (queued and being encoded). A 600 dpi
// colour side is 96-123 MiB: two letter sides or one legal side are held,
// and with the sheet being read (its two sides, in the OEM library's pipes
// or the view's streams, and the one the job takes) a 600 dpi job stays
// within 600 MiB; 300 dpi sides (24-31 MiB) still keep seven encoders busy.
inline constexpr std::size_t kSideBudget = std::size_t{240} << 20;

class PageEncoder {
 public:
  // Takes a written side's progress line, on a worker, one line at a time.
  using LineSink = std::function<void(const std::string& line)>;

  // Progress lines go to `progress`; `times` (may be null) gets the time
  // spent encoding and the time the scan waited for a free place.
  PageEncoder(std::FILE* progress, LayerTimes* times, unsigned workers = DefaultWorkers(), std::size_t queue = 2,
              std::size_t budget = kSideBudget);
  // The same, each progress line handed to `lines` (a program whose lines
  // go elsewhere than a stream).
  PageEncoder(LineSink lines, LayerTimes* times, unsigned workers = DefaultWorkers(), std::size_t queue = 2,
              std::size_t budget = kSideBudget);
  // Finishes every side handed in.
  ~PageEncoder();
  PageEncoder(const PageEncoder&) = delete;
  PageEncoder& operator=(const PageEncoder&) = delete;

  // Each side handed in and its end are told to `run` too (may be null);
  // called before the first side.
  void ReportTo(RunProgress* run) { run_ = run; }

  // A side of `bytes`: waits while the queue is full or while the sides held
  // and this one would pass the budget (a side larger than the budget goes
  // once nothing else is held); a side handed in after Finish is dropped.
  void Submit(std::size_t bytes, SideWork work);
  // Waits until every side handed in is written or refused, and ends the
  // workers.
  void Finish();

  int Written() const;
  // The first reason a side could not be written; empty when none.
  std::string Problem() const;
  // A side could not be written (no lock taken: the scan loops ask it often).
  bool Failed() const { return failed_.load(std::memory_order_acquire); }
  // The most sides held at once (queued and being encoded), and the most
  // bytes they took together.
  std::size_t MostHeld() const;
  std::size_t MostHeldBytes() const;
  // The sides held at most: the memory bound in sides.
  std::size_t Bound() const { return workers_.size() + queue_limit_; }
  std::size_t Workers() const { return workers_.size(); }
  // Sides waiting in Submit for a place or for room in the budget.
  std::size_t Waiting() const;

  // One worker a core the job may use (its affinity, its cgroup's quota),
  // at least one and at most sixteen.
  static unsigned DefaultWorkers();

 private:
  struct Held {
    std::size_t bytes;
    SideWork work;
  };
  bool HasRoom(std::size_t bytes) const;
  void Work();

  const LineSink lines_;
  LayerTimes* const times_;
  RunProgress* run_ = nullptr;
  const std::size_t queue_limit_;
  const std::size_t budget_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable space_free_;
  std::deque<Held> queue_;
  std::size_t busy_ = 0;
  std::size_t held_bytes_ = 0;  // queued and being encoded
  std::size_t waiting_ = 0;
  std::size_t most_held_ = 0;
  std::size_t most_held_bytes_ = 0;
  bool finishing_ = false;
  int written_ = 0;
  std::string problem_;
  std::atomic<bool> failed_{false};
  std::vector<std::thread> workers_;
};

}  // namespace mainjob
