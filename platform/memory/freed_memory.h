// Freed memory kept for reuse: a scanning process frees and takes again
// page-sized buffers of tens of megabytes, side after side. Given back to
// the system each time, every reuse faults all its pages in afresh, which
// costs far more than the copies into them; kept, the next side of the same
// size lands in pages already there. The process's peak stays what its
// largest moment needs, as its buffers are bounded.
#pragma once

namespace platform {

// Large blocks come from the heap and the heap's free top is not trimmed;
// all threads share that heap, so that malloc_trim gives back all that is
// free once the process is idle. Called once, early in main (before any
// thread), by the programs on the scanning road.
void KeepFreedMemoryForReuse();

}  // namespace platform
