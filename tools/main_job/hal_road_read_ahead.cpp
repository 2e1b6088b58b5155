// The reading thread and the view's side of the hand-over.
#include "tools/main_job/hal_road_read_ahead.h"

#include <utility>

namespace mainjob {

using platform::HRESULT;
using platform::S_OK;

HalReadAhead::HalReadAhead(platform::ComPtr<inproc_hal::IMRVModule> source, Payloads payloads,
                           platform::ComPtr<memmgr::IActivityStatus> activity, const std::atomic<bool>* cancel,
                           LayerTimes* times, std::function<bool()> claim,
                           FillWatch fill)
    : source_(std::move(source)),
      payloads_(std::move(payloads)),
      activity_(std::move(activity)),
      cancel_(cancel),
      times_(times),
      claim_(std::move(claim)),
      fill_watch_(std::move(fill)) {}

HalReadAhead::~HalReadAhead() { Stop(); }

void HalReadAhead::Start() {
  std::lock_guard lock(mutex_);
  if (!reader_.joinable() && !stopping_) reader_ = std::thread([this] { Read(); });
}

void HalReadAhead::Read() {
  for (;;) {
    std::size_t slot = 0;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || (!ended_ && !Failed() && slots_[fill_].state == State::kFree); });
      if (stopping_) return;
      slot = fill_;
      slots_[slot].state = State::kFilling;
    }
    const bool cancelled = cancel_ != nullptr && cancel_->load();
    if (cancelled && !read_any_) {
      // Asked to stop before anything was read: the module would pick a
      // sheet before it answered the stop, so it is not asked at all.
      std::lock_guard lock(mutex_);
      slots_[slot] = {State::kFilled, platform::E_ABORT, false};
      fill_ = 1 - slot;
      changed_.notify_all();
      continue;
    }
    // As the host would have before this payload's Produce: the module
    // answers the stop without reading.
    if (cancelled && activity_) activity_->RequestStop();
    memmgr::IRasterBlocks* payload = payloads_[slot].get();
    HRESULT hr = payload->Prepare();
    const bool unprepared = hr != S_OK;
    // A page that has nowhere to go is not fed: the claim holds until a
    // fill brings its page (a warming lamp or an empty side bring none).
    if (!unprepared && claim_ && !claimed_) {
      claimed_ = claim_();
      if (!claimed_) hr = platform::E_ABORT;
    }
    // A stop that came during the preparation and the claim is looked at
    // again just before the module is asked: its read picks the sheet.
    if (!unprepared && hr == S_OK && cancel_ != nullptr && cancel_->load()) {
      if (activity_) activity_->RequestStop();
      if (!read_any_) hr = platform::E_ABORT;
    }
    if (!unprepared && hr == S_OK) {
      read_any_ = true;
      if (fill_watch_) fill_watch_(payload, platform::S_FALSE);
      {
        const LayerTimer timer(times_, Layer::kSource);
        hr = source_->Produce(payload);
      }
      if (hr == S_OK) claimed_ = false;
      if (fill_watch_) fill_watch_(payload, hr);
    }
    std::lock_guard lock(mutex_);
    slots_[slot] = {State::kFilled, hr, unprepared};
    fill_ = 1 - slot;
    changed_.notify_all();
  }
}

HRESULT HalReadAhead::Produce(platform::IUnknown* plData) noexcept {
  if (plData != static_cast<platform::IUnknown*>(Next())) return platform::E_INVALIDARG;
  const LayerTimer timer(times_, Layer::kReadWait);
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopping_ || slots_[use_].state == State::kFilled; });
  if (slots_[use_].state != State::kFilled) return platform::E_ABORT;
  return slots_[use_].hr;
}

void HalReadAhead::Done(bool read_on) {
  std::unique_lock lock(mutex_);
  // A view that failed before it asked for its payload leaves the fill
  // running: the payload is not given back before the fill ends.
  changed_.wait(lock, [&] { return slots_[use_].state != State::kFilling; });
  // Reading on after a failure is the host's word on that failure only.
  if (!read_on) ended_ = true;
  slots_[use_] = {};
  use_ = 1 - use_;
  changed_.notify_all();
}

bool HalReadAhead::Failed() const {
  for (const Slot& slot : slots_) {
    if (slot.state == State::kFilled && slot.hr != S_OK) return true;
  }
  return false;
}

bool HalReadAhead::Unprepared() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return slots_[use_].state != State::kFilling; });
  return slots_[use_].unprepared;
}

void HalReadAhead::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
}

}  // namespace mainjob
