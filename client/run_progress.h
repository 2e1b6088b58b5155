// What a run has done so far, as its end is to be said: which sheets left
// the tray and are not yet handed to the encoders, the sides handed over
// and written, whether the scanner's lamp holds the first pick off. Kept by
// the scan's threads as they go, read by whoever ends the run: the scan
// itself, or the stop watch that ends a run which did not stop in time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace mainjob {

class RunProgress {
 public:
  RunProgress() = default;
  RunProgress(const RunProgress&) = delete;
  RunProgress& operator=(const RunProgress&) = delete;

  // A scan (a batch of a program that scans batch after batch) begins, its
  // pages going to `folder`: what an earlier one did is forgotten.
  void Begin(std::filesystem::path folder);
  std::filesystem::path Folder() const;

  // A read of the scanner that brings page `page`'s data, and picks its
  // sheet if none is picked yet, begins; `before_stop`: no stop was asked
  // when it began. A stop is asked of the pick before it goes out, so a
  // read begun after it picks nothing, and one begun before it that has
  // not come back picked its sheet: the pick answers a stop at once.
  void ReadBegun(std::uint32_t page, bool before_stop);
  void ReadEnded();
  // Page `page` began (the scanner answered a read of it): its sheet left
  // the tray.
  void Picked(std::uint32_t page);
  // Every side of page `page` went to the encoders (or had nothing to write).
  void HandedOver(std::uint32_t page);
  // The sheets that left the tray and whose sides were not all handed over,
  // lowest first: those picked, and the one a read begun before the stop
  // and still under way picked.
  std::vector<std::uint32_t> LostPages() const;

  // The encoders' bookkeeping: a side handed in, and its end.
  void SideQueued();
  void SideDone(bool written);
  int SidesWritten() const;
  // Waits until every side handed in is written or refused, at most
  // `limit`; true when none is left.
  bool WaitForQueuedSides(std::chrono::milliseconds limit);

  // The scanner's lamp holds the first pick off (the run waits for it).
  void LampWarming(bool warming);
  bool LampWarming() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable sides_done_;
  std::filesystem::path folder_;
  std::set<std::uint32_t> in_path_;
  int queued_ = 0;
  int written_ = 0;
  bool lamp_warming_ = false;
  // The page of a read under way that began before any stop.
  std::optional<std::uint32_t> reading_;
};

}  // namespace mainjob
