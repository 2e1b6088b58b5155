// The word an application gives the scanner's data source, both in one
// process: its next sheet's sides are claimed (their names and room held),
// so the source may pick that sheet ahead and read it while the sheet in
// hand is handed over. The application sets the event once per sheet it
// claimed; the source takes it before the pick, and a sheet it did not take
// it for is fed as before, only when its image is asked for.
#pragma once

#include <string>
#include <sys/types.h>

namespace mainjob {

// An auto-reset event of the process `pid`'s own, not the machine's.
inline std::string NextSheetGrantName(pid_t pid) { return "Dune9xNextSheetClaimed-" + std::to_string(pid); }

}  // namespace mainjob
