// The job's side of the machine's feed stop: made and cleared as a job that
// feeds paper starts, and asked once no further sheet is to be picked. The
// pick itself (in this process or the HAL's) looks at it just before it goes
// out, so a stop asked before the pick never moves a sheet.
#pragma once

#include "platform/sync/kernel_objects.h"

namespace mainjob {

class FeedStop {
 public:
  // Without the event a stop still ends the job, only after the pick.
  FeedStop();
  FeedStop(const FeedStop&) = delete;
  FeedStop& operator=(const FeedStop&) = delete;

  // No further sheet is picked, by whichever process would pick it.
  void Ask() const;

 private:
  platform::Event event_;
};

}  // namespace mainjob
