// Page claims of a job: its names and room, one page ahead of the feed.
#include "client/page_claims.h"

#include <algorithm>
#include <string_view>

namespace mainjob {

std::optional<ClaimedSide> ClaimedPage::Take(const char* side) {
  std::optional<ClaimedSide>& claim = std::string_view(side) == "back" ? back : front;
  std::optional<ClaimedSide> taken = std::move(claim);
  claim.reset();
  return taken;
}

std::uint64_t SideRoom(const ScanOptions& options) {
  const FrameMils frame = FrameOf(options.size, options.resolution);
  const std::uint32_t bits = options.mode == Mode::kColor ? 24 : options.mode == Mode::kGray ? 8 : 1;
  // A line and a pixel more than the frame: the scanner rounds up.
  PageImage shape{frame.width * options.resolution / 1000 + 1, frame.length * options.resolution / 1000 + 1, bits,
                  options.resolution, {}};
  return PngRoom(shape);
}

std::string OpenOutputFolder(ScanOptions& options) {
  if (options.folder) return {};
  std::string problem;
  options.folder = PageFolder::Open(options.output, true, &problem);
  return problem;
}

std::string ClaimSide(const ScanOptions& options, const std::filesystem::path& path, std::uint64_t room,
                      std::optional<ClaimedSide>& claimed) {
  const Existing existing = options.overwrite ? Existing::kReplace : Existing::kKeep;
  if (!options.folder) return ClaimedSide::Claim(path, room, existing, claimed);
  return ClaimedSide::Claim(options.folder, path.filename().string(), room, existing, claimed);
}

std::string ClaimPage(const ScanOptions& options, std::uint32_t number, ClaimedPage& page) {
  page = ClaimedPage{number, {}, {}};
  const std::uint64_t room = SideRoom(options);
  std::string refused = ClaimSide(options, options.output / BatchName(options.batch, number, "front"), room, page.front);
  if (refused.empty() && options.source == Source::kDuplex) {
    refused = ClaimSide(options, options.output / BatchName(options.batch, number, "back"), room, page.back);
  }
  if (!refused.empty()) page = ClaimedPage{number, {}, {}};
  // The job numbered on past every page in the folder as it began: a page at
  // this name now is another program's, written since (--overwrite would
  // replace that job's page).
  if (refused.ends_with(" is there already and is kept")) {
    refused += " (another program wrote it while this job ran: give each job its own --output)";
  }
  return refused;
}

bool PageClaims::ClaimNext() {
  std::unique_lock lock(mutex_);
  if (!problem_.empty()) return false;
  const std::uint32_t number = next_;
  lock.unlock();
  ClaimedPage page;
  const std::string refused = ClaimPage(options_, number, page);
  lock.lock();
  if (!refused.empty()) {
    problem_ = refused;
    return false;
  }
  claimed_.push_back(std::move(page));
  ++next_;
  return true;
}

ClaimedPage PageClaims::Take() {
  std::lock_guard lock(mutex_);
  ClaimedPage page;
  if (!claimed_.empty()) {
    page = std::move(claimed_.front());
    claimed_.pop_front();
  } else {
    page.number = std::max(next_, taken_ + 1);
    next_ = page.number + 1;
  }
  taken_ = page.number;
  return page;
}

std::string PageClaims::Problem() const {
  std::lock_guard lock(mutex_);
  return problem_;
}

}  // namespace mainjob
