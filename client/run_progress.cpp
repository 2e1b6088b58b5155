// RunProgress (see run_progress.h).
#include "client/run_progress.h"

#include <utility>

namespace mainjob {

// Everything of the earlier scan goes except queued_. A side still with the encoders owes its
// SideDone, which would drive a zeroed count below zero and end a later wait too early.
void RunProgress::Begin(std::filesystem::path folder) {
  std::lock_guard lock(mutex_);
  folder_ = std::move(folder);
  in_path_.clear();
  reading_.reset();
  written_ = 0;
  lamp_warming_ = false;
}

std::filesystem::path RunProgress::Folder() const {
  std::lock_guard lock(mutex_);
  return folder_;
}

void RunProgress::Picked(std::uint32_t page) {
  std::lock_guard lock(mutex_);
  in_path_.insert(page);
}

void RunProgress::HandedOver(std::uint32_t page) {
  std::lock_guard lock(mutex_);
  in_path_.erase(page);
}

void RunProgress::ReadBegun(std::uint32_t page, bool before_stop) {
  std::lock_guard lock(mutex_);
  // Cleared first, so a read begun after the stop also drops the page of the read before it.
  reading_.reset();
  if (before_stop) reading_ = page;
}

void RunProgress::ReadEnded() {
  std::lock_guard lock(mutex_);
  reading_.reset();
}

std::vector<std::uint32_t> RunProgress::LostPages() const {
  std::lock_guard lock(mutex_);
  // The copy is a set, so a page both picked and still being read counts once: 2 and 3 picked with
  // 3 being read gives 2, 3.
  std::set<std::uint32_t> lost = in_path_;
  if (reading_) lost.insert(*reading_);
  return {lost.begin(), lost.end()};
}

void RunProgress::SideQueued() {
  std::lock_guard lock(mutex_);
  ++queued_;
}

void RunProgress::SideDone(bool written) {
  {
    std::lock_guard lock(mutex_);
    --queued_;
    if (written) ++written_;
  }
  sides_done_.notify_all();
}

int RunProgress::SidesWritten() const {
  std::lock_guard lock(mutex_);
  return written_;
}

bool RunProgress::WaitForQueuedSides(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The count is tested before sleeping, so with nothing queued this returns at once.
  return sides_done_.wait_for(lock, limit, [this] { return queued_ <= 0; });
}

void RunProgress::LampWarming(bool warming) {
  std::lock_guard lock(mutex_);
  lamp_warming_ = warming;
}

bool RunProgress::LampWarming() const {
  std::lock_guard lock(mutex_);
  return lamp_warming_;
}

}  // namespace mainjob
