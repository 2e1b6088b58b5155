// Views of shared memory that another process may shrink under us: a touch
// past the object's new end makes the view private zeroed memory and marks
// it lost, instead of ending this process with SIGBUS. A server that writes
// into its clients' mappings keeps serving the others, and the call that
// used the lost view fails.
#pragma once

#include <cstddef>

namespace platform::mapping_detail {

// Watches [base, base + length); -1 when no watch is free (the view then
// works unwatched).
int guard_view(void* base, std::size_t length);
// Ends the watch before the view is unmapped; true when the view was lost.
bool unguard_view(int guard);
bool view_lost(int guard);

}  // namespace platform::mapping_detail
