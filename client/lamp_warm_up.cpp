// LampWarmUp (see lamp_warm_up.h).
#include "client/lamp_warm_up.h"

#include <thread>
#include <utility>

namespace mainjob {

namespace {

// A lamp warms up in well under a minute; one that takes longer is broken.
constexpr std::chrono::seconds kPatience{120};
constexpr std::chrono::milliseconds kLook{250};
// Wait sleeps in slices this long, about ten to a look, so a stop is noticed within roughly 25 ms.
constexpr std::chrono::milliseconds kStopLook{25};

}  // namespace

LampWarmUp::LampWarmUp(std::function<void(const std::string&)> say, std::function<bool()> stopping)
    : say_(std::move(say)), stopping_(std::move(stopping)) {}

LampWarmUp::Next LampWarmUp::Wait() {
  const auto now = std::chrono::steady_clock::now();
  // Set on the first call only, so the patience runs across all calls, reads between them
  // included.
  if (!since_) since_ = now;
  if (!said_ && say_) say_("the scanner's lamp is warming up: waiting for it (Ctrl-C stops)");
  said_ = true;
  const auto stopped = [this] { return stopping_ && stopping_(); };
  // Tested before the patience, so a stop wins when both apply.
  if (stopped()) return Next::kStopped;
  if (now - *since_ > kPatience) return Next::kGaveUp;
  // A stop during the last slice is caught by the next call.
  for (const auto until = now + kLook; std::chrono::steady_clock::now() < until;) {
    if (stopped()) return Next::kStopped;
    std::this_thread::sleep_for(kStopLook);
  }
  return Next::kReadAgain;
}

std::string LampWarmUp::GaveUpReason() {
  return "the scanner's lamp did not warm up in " + std::to_string(kPatience.count()) + " s (error 0x800B)";
}

}  // namespace mainjob
