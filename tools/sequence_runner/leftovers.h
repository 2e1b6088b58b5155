// What a run could not remove (a file held open, a folder that is
// read-only, another user's): left on the machine's list for its next
// start, named on the console with why it stays, and recorded, so that the
// next install or uninstall removes it as far as it then can.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/files/pending_file_operations.h"

namespace sequence_runner {

using Print = std::function<void(const std::string&)>;

// The deletions the run added to the next start's list (those not in
// `before`), in the list's order.
std::vector<std::string> deletions_added(const std::vector<platform::PendingFileOperation>& before);

// Names each of `paths` on the console with why it stays ("in use",
// "read-only file system", ...), and records them for the next run.
void name_and_record_leftovers(const std::vector<std::string>& paths, const Print& print);

// Removes what earlier runs left: each that goes (or is gone) leaves the
// record and the next start's list; each that can't go yet is named.
// Returns how many were recorded.
std::size_t remove_earlier_leftovers(const Print& print);

// Drops the record, not the next start's list: an installation that took
// owns its places again, and its own uninstall removes what is there.
void forget_leftovers();

}  // namespace sequence_runner
