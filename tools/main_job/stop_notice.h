// A stop asked on one thread (the signal watcher's) and passed on at once to
// whoever listens: a flag the scan's loops look at, and a call made the
// moment the stop comes, not at a loop's next turn.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace mainjob {

class StopNotice {
 public:
  // While it lives, the listener it was made for is called once a stop is
  // asked (at once if one was asked already); its end waits for a call
  // under way, so the listener may use what its owner holds.
  class [[nodiscard]] Listening {
   public:
    explicit Listening(StopNotice* notice) : notice_(notice) {}
    ~Listening() {
      if (notice_ != nullptr) notice_->Set({});
    }
    Listening(Listening&& other) noexcept : notice_(std::exchange(other.notice_, nullptr)) {}
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;

   private:
    StopNotice* notice_;
  };

  StopNotice() = default;
  StopNotice(const StopNotice&) = delete;
  StopNotice& operator=(const StopNotice&) = delete;

  const std::atomic<bool>& Flag() const { return asked_; }
  bool Asked() const { return asked_.load(); }

  // Sets the flag, then calls the listener.
  void Ask() {
    std::lock_guard lock(mutex_);
    if (asked_.exchange(true)) return;
    if (listener_) listener_();
  }

  // One listener at a time: the one scan that runs.
  Listening Listen(std::function<void()> listener) {
    Set(std::move(listener));
    return Listening(this);
  }

 private:
  void Set(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
    if (listener_ && asked_.load()) listener_();
  }

  std::atomic<bool> asked_{false};
  std::mutex mutex_;
  std::function<void()> listener_;
};

}  // namespace mainjob
