// The folder a job's pages go to, made ready before the first sheet is fed:
// made if need be, and never a page of an earlier job overwritten (unless
// asked): the numbering goes on after the last page there.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/page_folder.h"
#include "client/scan_options.h"
#include "client/scan_outcome.h"

namespace mainjob {

// The page number of a file the batch pattern names (either side); nullopt
// for any other name.
std::optional<std::uint32_t> BatchNumberOf(std::string_view pattern, std::string_view name);

// The line that names the pages an earlier job claimed and never wrote,
// whose claims (`removed`, page names of `pattern`) went: "page 2 (front and
// back) of an earlier job that ended before writing them was removed";
// empty when none.
std::string RemovedClaimsNote(std::string_view pattern, const std::vector<std::string>& removed);

// What PrepareOutput decided: the refusal, or the first page number to use
// and a line saying why it moved (empty when it did not).
struct OutputPlan {
  std::optional<Failure> refused;
  std::uint32_t first_number = 1;
  std::string note;
  // The pages an earlier job claimed here and never wrote, whose claims went
  // (RemovedClaimsNote); empty when none.
  std::string removed;
  // The folders this job made for the output, outermost first (none: it
  // was there).
  std::vector<platform::MadeFolder> made;
  // The folder opened for the job's pages.
  std::shared_ptr<const PageFolder> folder;
};

// Makes the output folder (or refuses one that cannot hold pages) and picks
// the first page number: after the folder's last page of the pattern, or,
// when --batch-start was given, that number if no page from it on is there
// (refused otherwise). --overwrite keeps the number asked for.
OutputPlan PrepareOutput(const ScanOptions& options);

// A job that wrote nothing takes back the folders it made (those still
// empty), by the handles they were made in, so that a refused job leaves
// the disk as it found it.
void RemoveUnusedOutput(OutputPlan& plan);

}  // namespace mainjob
