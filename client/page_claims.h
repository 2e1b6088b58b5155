// The sides of the next page claimed before its sheet is fed (see
// ClaimedSide), page after page, as the job's batch pattern names them.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "client/scan_options.h"
#include "client/side_claim.h"

namespace mainjob {

struct ClaimedPage {
  std::uint32_t number = 0;
  std::optional<ClaimedSide> front, back;  // back with duplex only

  // The side's claim, handed over; nullopt when it was not claimed.
  std::optional<ClaimedSide> Take(const char* side);
};

// The room a side of these options may need as a PNG file: the frame whole
// at the resolution and mode asked.
std::uint64_t SideRoom(const ScanOptions& options);

// Opens (making it if need be) the output folder the options name, unless
// the job opened it already; empty, or the line that refuses it.
std::string OpenOutputFolder(ScanOptions& options);

// Claims the side at `path` with the room `room`: by its name in the job's
// output folder once that is open, else in the folder the path names.
std::string ClaimSide(const ScanOptions& options, const std::filesystem::path& path, std::uint64_t room,
                      std::optional<ClaimedSide>& claimed);

// Claims page `number`'s sides in the output folder; empty and *page set, or
// why the sheet must stay in the tray.
std::string ClaimPage(const ScanOptions& options, std::uint32_t number, ClaimedPage& page);

// Pages claimed ahead by the thread that feeds and taken in order by the
// one that writes.
class PageClaims {
 public:
  explicit PageClaims(const ScanOptions& options) : options_(options), next_(options.first_number) {}

  // Claims the next page; false when it cannot be had (Problem() says why).
  bool ClaimNext();
  // The oldest claimed page not yet taken; a page without one gets its
  // number, its sides claimed when written.
  ClaimedPage Take();
  std::string Problem() const;

 private:
  const ScanOptions options_;
  mutable std::mutex mutex_;
  std::deque<ClaimedPage> claimed_;
  std::uint32_t next_;        // the next page to claim
  std::uint32_t taken_ = 0;   // the last page taken
  std::string problem_;
};

}  // namespace mainjob
