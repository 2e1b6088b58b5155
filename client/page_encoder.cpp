// The encoding pool: a bounded queue of side work and the threads that run it.
#include "client/page_encoder.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "client/usable_cores.h"

namespace mainjob {

namespace {

// How far below the scan's priority the encoders run: the scan's threads
// and the scanner's service go first on a busy host, yet the encoders still
// get their share (the budget bounds how far behind they fall).
constexpr int kEncoderNiceSteps = 5;
constexpr int kLeastPriority = 19;

// Lowers the calling thread alone (Linux keeps a nice value a thread).
void LowerOwnPriority() {
  const pid_t self = ::gettid();
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(self));
  if (nice == -1 && errno != 0) return;
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(self), std::min(nice + kEncoderNiceSteps, kLeastPriority));
}

}  // namespace

std::string SideLine(std::uint32_t number, const char* side, const PageImage& page, Mode mode) {
  char line[96];
  std::snprintf(line, sizeof line, "page %u %s: %ux%u %s %u dpi -> ", number, side, page.width, page.height,
                ModeName(mode), page.resolution);
  return line;
}

std::string CutNote(const ScanOptions& options, bool cut) {
  if (options.size != PageSize::kAuto || !cut) return {};
  const FrameMils frame = FrameOf(options.size, options.resolution);
  char note[128];
  std::snprintf(note, sizeof note, " (the sheet is longer than the frame: cut at %g inches)", frame.length / 1000.0);
  return note;
}

PageEncoder::PageEncoder(std::FILE* progress, LayerTimes* times, unsigned workers, std::size_t queue,
                         std::size_t budget)
    : PageEncoder(
          [progress](const std::string& line) {
            std::fprintf(progress, "%s\n", line.c_str());
            std::fflush(progress);
          },
          times, workers, queue, budget) {}

PageEncoder::PageEncoder(LineSink lines, LayerTimes* times, unsigned workers, std::size_t queue, std::size_t budget)
    : lines_(std::move(lines)), times_(times), queue_limit_(queue), budget_(budget) {
  workers = std::max(1u, workers);
  if (times_ != nullptr) times_->SetPngThreads(workers);
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

PageEncoder::~PageEncoder() { Finish(); }

// Encoding photo-like pages costs more than scanning them: every core the
// job may use may encode (the scan's own threads mostly wait on the device).
// More workers than that only hold more sides; the budget bounds the bytes.
unsigned PageEncoder::DefaultWorkers() { return std::clamp(UsableCores(), 1u, 16u); }

bool PageEncoder::HasRoom(std::size_t bytes) const {
  if (queue_.size() >= queue_limit_) return false;
  // A side larger than the budget goes alone, or never.
  return queue_.size() + busy_ == 0 || held_bytes_ + bytes <= budget_;
}

void PageEncoder::Submit(std::size_t bytes, SideWork work) {
  std::unique_lock lock(mutex_);
  if (!HasRoom(bytes) && !finishing_) {
    const LayerTimer timer(times_, Layer::kEncodeWait);
    ++waiting_;
    space_free_.wait(lock, [&] { return HasRoom(bytes) || finishing_; });
    --waiting_;
  }
  if (finishing_) return;
  if (run_ != nullptr) run_->SideQueued();
  queue_.push_back({bytes, std::move(work)});
  held_bytes_ += bytes;
  most_held_ = std::max(most_held_, queue_.size() + busy_);
  if (held_bytes_ > most_held_bytes_) {
    most_held_bytes_ = held_bytes_;
    if (times_ != nullptr) times_->SetMostHeld(most_held_bytes_);
  }
  work_ready_.notify_one();
}

void PageEncoder::Work() {
  LowerOwnPriority();
  // Its PNG room made while the scan starts, not at a side of a later sheet.
  KeepPngRoom();
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return !queue_.empty() || finishing_; });
    if (queue_.empty()) return;
    auto [bytes, work] = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    space_free_.notify_all();
    lock.unlock();
    EncodedSide side;
    {
      const LayerTimer timer(times_, Layer::kPng);
      side = work();
    }
    work = nullptr;  // the side's bytes go before the next is taken
    lock.lock();
    --busy_;
    held_bytes_ -= bytes;
    space_free_.notify_all();
    if (run_ != nullptr) run_->SideDone(side.written);
    if (side.written) {
      ++written_;
      if (times_ != nullptr) times_->MarkSide();
      if (lines_) lines_(side.text);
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

std::size_t PageEncoder::MostHeldBytes() const {
  std::lock_guard lock(mutex_);
  return most_held_bytes_;
}

std::size_t PageEncoder::Waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

}  // namespace mainjob
