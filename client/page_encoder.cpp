// The encoding pool: a bounded queue of side work and the threads that run it.
#include "client/page_encoder.h"

#include <algorithm>

namespace mainjob {

std::string SideLine(std::uint32_t number, const char* side, const PageImage& page, Mode mode) {
  char line[96];
  std::snprintf(line, sizeof line, "page %u %s: %ux%u %s %u dpi -> ", number, side, page.width, page.height,
                ModeName(mode), page.resolution);
  return line;
}

std::string CutNote(const ScanOptions& options, std::uint32_t height) {
  if (options.size != PageSize::kAuto) return {};
  const FrameMils frame = FrameOf(options.size, options.resolution);
  if (std::uint64_t{height} * 1000 < std::uint64_t{frame.length} * options.resolution) return {};
  char note[128];
  std::snprintf(note, sizeof note, " (the sheet is longer than the frame: cut at %g inches)", frame.length / 1000.0);
  return note;
}

PageEncoder::PageEncoder(std::FILE* progress, LayerTimes* times, unsigned workers, std::size_t queue)
    : progress_(progress), times_(times), queue_limit_(queue) {
  workers = std::max(1u, workers);
  if (times_ != nullptr) times_->SetPngThreads(workers);
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

PageEncoder::~PageEncoder() { Finish(); }

// Encoding photo-like pages costs more than scanning them: every core may
// encode (the scan's own threads mostly wait on the device). The bound keeps
// the sides held, each tens of megabytes, in reason on a large machine.
unsigned PageEncoder::DefaultWorkers() { return std::clamp(std::thread::hardware_concurrency(), 1u, 16u); }

void PageEncoder::Submit(SideWork work) {
  std::unique_lock lock(mutex_);
  if (queue_.size() >= queue_limit_ && !finishing_) {
    const LayerTimer timer(times_, Layer::kEncodeWait);
    space_free_.wait(lock, [&] { return queue_.size() < queue_limit_ || finishing_; });
  }
  if (finishing_) return;
  queue_.push_back(std::move(work));
  most_held_ = std::max(most_held_, queue_.size() + busy_);
  work_ready_.notify_one();
}

void PageEncoder::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return !queue_.empty() || finishing_; });
    if (queue_.empty()) return;
    SideWork work = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    space_free_.notify_one();
    lock.unlock();
    EncodedSide side;
    {
      const LayerTimer timer(times_, Layer::kPng);
      side = work();
    }
    work = nullptr;  // the side's bytes go before the next is taken
    lock.lock();
    --busy_;
    if (side.written) {
      ++written_;
      if (times_ != nullptr) times_->MarkSide();
      std::fprintf(progress_, "%s\n", side.text.c_str());
      std::fflush(progress_);
    } else if (problem_.empty() && !side.text.empty()) {
      problem_ = side.text;
      failed_.store(true, std::memory_order_release);
    }
  }
}

void PageEncoder::Finish() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  work_ready_.notify_all();
  space_free_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

int PageEncoder::Written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

std::string PageEncoder::Problem() const {
  std::lock_guard lock(mutex_);
  return problem_;
}

std::size_t PageEncoder::MostHeld() const {
  std::lock_guard lock(mutex_);
  return most_held_;
}

}  // namespace mainjob
