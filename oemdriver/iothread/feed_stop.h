// A stop asked of whatever picks paper on this machine. The job that feeds
// holds a named event and sets it once no further sheet is to be picked; the
// IO thread looks at it just before each pick, in whichever process sends
// the pick, so a stop asked in time never reaches the feeder.
#pragma once

namespace oem {

inline constexpr const char* kFeedStopEvent = "Global\\Dune9xFeedNoFurtherSheet";

// Whether a job asked that no further sheet be picked.
bool FeedStopAsked();

}  // namespace oem
