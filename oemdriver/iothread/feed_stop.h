// A stop asked of whatever picks paper from one scanner. The job that feeds
// from it holds a named event, named for the scanner's serial number, and
// sets it once no further sheet is to be picked; the library looks at it as
// the job starts and before each further sheet (its SCAN, or in a continuous
// scan the read that starts it), in whichever process picks, so a stop asked
// in time never reaches the feeder, and never another scanner's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace oem {

inline constexpr const char* kFeedStopEventPrefix = "Global\\Dune9xFeedNoFurtherSheet-";

// The event of the scanner of serial number `serial`, in capitals (a
// character a name could not hold stands as '_'). Inline: the job's side
// names it without the library.
inline std::string FeedStopEventName(std::string_view serial) {
  std::string name = kFeedStopEventPrefix;
  // One scanner, one name, however a caller spells its serial.
  for (const char c : serial) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
    name += plain ? c : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : '_';
  }
  return name;
}

// A stop that only the process running the library asks: its job's client
// is gone (a HAL whose client died). Named for that process, so it never
// reaches a job another process runs; it lives while that client holds the
// scanner.
inline constexpr const char* kJobOwnerGoneEventPrefix = "Global\\Dune9xFeedJobOwnerGone-";

inline std::string JobOwnerGoneEventName(std::uint32_t process_id) {
  return kJobOwnerGoneEventPrefix + std::to_string(process_id);
}

// Whether the job feeding from that scanner asked that no further sheet be
// picked, or this process's job lost its client.
bool FeedStopAsked(std::string_view serial);

}  // namespace oem
