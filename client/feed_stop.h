// The job's side of its scanner's feed stop: made once the job knows the
// scanner it feeds from, and asked once no further sheet is to be picked.
// The pick itself (in this process or the HAL's) looks at it just before it
// goes out, so a stop asked before the pick never moves a sheet; another
// scanner's job never sees it.
#pragma once

#include <mutex>
#include <string_view>

#include "platform/sync/kernel_objects.h"

namespace mainjob {

class FeedStop {
 public:
  FeedStop() = default;
  FeedStop(const FeedStop&) = delete;
  FeedStop& operator=(const FeedStop&) = delete;

  // The scanner of serial number `serial` is the one fed from; a stop asked
  // before reaches it at once. Without the event a stop still ends the job,
  // only after the pick.
  void For(std::string_view serial);
  // No further sheet is picked, by whichever process would pick it.
  void Ask();

 private:
  std::mutex mutex_;
  bool asked_ = false;
  platform::Event event_;
};

}  // namespace mainjob
