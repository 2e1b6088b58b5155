// One block of a memory pipe, 2 MiB aligned at 2 MiB, so that the system
// may back it by a single large page: a pipe's blocks are first written
// while a page streams through them, and faulting a fresh block in 4 KiB
// page by page costs far more than the copy into it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace oem {

struct PipeBlockRelease {
  void operator()(std::uint8_t* block) const;
};
using PipeBlock = std::unique_ptr<std::uint8_t, PipeBlockRelease>;

inline constexpr std::size_t kPipeBlockBytes = 0x200000;

// A block of kPipeBlockBytes, a kept one first; throws std::bad_alloc when
// memory runs out. Its bytes are undefined.
PipeBlock AllocatePipeBlock();

// A block a pipe holds for bytes to come: a kept one never written into, or
// a new one, so that the blocks whose memory is in are left for the pipes'
// writers (TakeWarmPipeBlock); a written one only when no other can be had.
// Throws std::bad_alloc.
PipeBlock AllocateSparePipeBlock();
// A block about to be written into that has no memory in is exchanged for
// a kept one that has, where there is one; the other goes back to the
// shelf. The pipes of a job hold more blocks than they write: the ones
// they write get the memory the last job left, whichever pipe it is.
void TakeWarmPipeBlock(PipeBlock& block);

// Freed blocks are kept for the next pipes, up to this many: in one-sheet
// jobs every sheet is a job with pipes of its own, and a kept block is taken
// again without its large page being unmapped, faulted in and cleared anew.
// Blocks that were written into go first and are kept before ones that were
// not (whose memory is not there yet).
inline constexpr std::size_t kKeptPipeBlocks = sizeof(void*) == 8 ? 64 : 16;

// Unmaps every kept block (the library's end); how many there were.
std::size_t ReleaseKeptPipeBlocks();
std::size_t KeptPipeBlocks();

// Kept blocks serve the next sheets of a batch, and the next job: with the
// model's one mode every sheet may be a job of its own, so a job that comes
// within the idle time finds its memory there, not faulted in afresh. Once
// none was freed or taken for this long, the shelf is given back, so that a
// resident process idles small between batches. DUNE9X_PIPE_IDLE_RELEASE_MS
// sets another time (tests run it short); the setter is for tests in this
// process.
inline constexpr std::chrono::milliseconds kKeptPipeBlocksIdle{60000};
void SetKeptPipeBlocksIdle(std::chrono::milliseconds idle);
// Another shelf of a job's memory that goes back with the idle blocks.
void ReleaseWithIdlePipeBlocks(std::size_t (*release)());
// A job ended: the heap its threads freed goes back (malloc_trim) once the
// process was idle for the idle time, also when the shelf was given back
// before these frees. Blocks kept on the shelf arm the same.
void GiveBackHeapWhenIdle();
// How often the idle heap was given back so far (tests wait on it).
std::size_t IdleHeapTrims();
// Starts the thread that gives idle blocks back (the driver's
// initialisation does): one thread of the library for its whole life, never
// one that a job leaves behind.
void StartKeptPipeBlocksReaper();
// Ends that thread and waits for it (the driver's termination does): the
// shelves it empties are the library's statics, which go when the library
// is unloaded.
void StopKeptPipeBlocksReaper();

}  // namespace oem
