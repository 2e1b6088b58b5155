// Waiting out the scanner's lamp, which holds the first pick off while it
// warms up: every program that feeds waits for it alike, says so once, looks
// again a few times a second, and ends the wait at once when asked to stop.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace mainjob {

class LampWarmUp {
 public:
  enum class Next {
    kReadAgain,  // waited a look: read again
    kStopped,    // a stop was asked: no sheet is fed
    kGaveUp,     // the lamp outlasted any warm-up: a broken lamp
  };

  // `say` gets the one line that says the job waits (may be empty);
  // `stopping` tells whether a stop was asked (may be empty).
  LampWarmUp(std::function<void(const std::string&)> say, std::function<bool()> stopping);

  // The scanner answered that its lamp warms up: waits one look.
  Next Wait();
  // Why the wait was given up.
  static std::string GaveUpReason();

 private:
  std::function<void(const std::string&)> say_;
  std::function<bool()> stopping_;
  std::optional<std::chrono::steady_clock::time_point> since_;
  bool said_ = false;
};

}  // namespace mainjob
