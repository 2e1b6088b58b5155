// Pipe blocks (see pipe_block.h): mapped twice their size and trimmed to the
// aligned middle, then offered for a large page (where the system has none
// to give, the block is an ordinary one).
#include "oemdriver/pipes/pipe_block.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace oem {

namespace {

// A new block, aligned at its size, offered for a large page; null when
// memory runs out.
std::uint8_t* MapBlock() {
  const std::size_t span = 2 * kPipeBlockBytes;
  void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto* start = static_cast<std::uint8_t*>(mapped);
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(start);
  const std::size_t head = (kPipeBlockBytes - address % kPipeBlockBytes) % kPipeBlockBytes;
  if (head != 0) munmap(start, head);
  if (const std::size_t tail = kPipeBlockBytes - head; tail != 0) munmap(start + head + kPipeBlockBytes, tail);
  std::uint8_t* block = start + head;
#ifdef MADV_HUGEPAGE
  madvise(block, kPipeBlockBytes, MADV_HUGEPAGE);
#endif
  return block;
}

// Whether the block's memory is there already: a block a pipe never wrote
// into is faulted in and cleared by its next writer, as a fresh one is.
bool Resident(std::uint8_t* block) {
  unsigned char page = 0;
  return mincore(block, 1, &page) == 0 && (page & 1) != 0;
}

// The library's shelf of freed blocks, bounded by kKeptPipeBlocks. Blocks
// that were written into are handed out first and kept in preference to
// ones never written into: a job's pipes take more blocks than they fill.
std::chrono::milliseconds IdleFromEnvironment() {
  const char* text = std::getenv("DUNE9X_PIPE_IDLE_RELEASE_MS");
  if (text == nullptr || *text == '\0') return kKeptPipeBlocksIdle;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (*end != '\0' || value == 0 || value > 3600000) return kKeptPipeBlocksIdle;
  return std::chrono::milliseconds(value);
}

class KeptBlocks {
 public:
  ~KeptBlocks() {
    StopReaper();
    Release();
  }

  // A block from the shelves in the order given; null when they are empty.
  std::uint8_t* Take(std::initializer_list<std::vector<std::uint8_t*> KeptBlocks::*> order) {
    std::lock_guard lock(mutex_);
    last_use_ = std::chrono::steady_clock::now();
    for (std::vector<std::uint8_t*> KeptBlocks::*shelf : order) {
      if ((this->*shelf).empty()) continue;
      std::uint8_t* block = (this->*shelf).back();
      (this->*shelf).pop_back();
      return block;
    }
    return nullptr;
  }
  std::uint8_t* Take() { return Take({&KeptBlocks::warm_, &KeptBlocks::cold_}); }
  std::uint8_t* TakeWarm() { return Take({&KeptBlocks::warm_}); }
  std::uint8_t* TakeCold() { return Take({&KeptBlocks::cold_}); }
  void AddRelease(std::size_t (*release)()) {
    std::lock_guard lock(mutex_);
    if (std::find(releases_.begin(), releases_.end(), release) == releases_.end()) releases_.push_back(release);
  }
  void SetIdle(std::chrono::milliseconds idle) {
    {
      std::lock_guard lock(mutex_);
      idle_ = idle;
    }
    changed_.notify_all();
  }
  // False when the shelf is full: the caller unmaps the block.
  bool Keep(std::uint8_t* block, bool warm) {
    std::uint8_t* dropped = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (warm_.capacity() < kKeptPipeBlocks) warm_.reserve(kKeptPipeBlocks);
      if (cold_.capacity() < kKeptPipeBlocks) cold_.reserve(kKeptPipeBlocks);
      if (warm_.size() + cold_.size() >= kKeptPipeBlocks) {
        if (!warm || cold_.empty()) return false;
        dropped = cold_.back();
        cold_.pop_back();
      }
      (warm ? warm_ : cold_).push_back(block);
      ArmTrimLocked();
    }
    changed_.notify_all();
    if (dropped != nullptr) munmap(dropped, kPipeBlockBytes);
    return true;
  }
  std::size_t Release() {
    std::vector<std::uint8_t*> blocks;
    {
      std::lock_guard lock(mutex_);
      blocks.swap(warm_);
      blocks.insert(blocks.end(), cold_.begin(), cold_.end());
      cold_.clear();
    }
    for (std::uint8_t* block : blocks) munmap(block, kPipeBlockBytes);
    return blocks.size();
  }
  std::size_t Trims() {
    std::lock_guard lock(mutex_);
    return trims_;
  }
  std::size_t Count() {
    std::lock_guard lock(mutex_);
    return warm_.size() + cold_.size();
  }
  void StartReaper() {
    std::lock_guard lock(mutex_);
    StartReaperLocked();
  }
  void ArmTrim() {
    {
      std::lock_guard lock(mutex_);
      ArmTrimLocked();
    }
    changed_.notify_all();
  }
  void StopReaper() {
    std::thread reaper;
    {
      std::lock_guard lock(mutex_);
      ++generation_;  // the running thread's life ends
      reaper = std::move(reaper_);
    }
    changed_.notify_all();
    if (reaper.joinable()) reaper.join();
  }

 private:
  // The idle time starts again, and the heap goes back at its end: memory
  // a job frees after an earlier trim is given back by the next one.
  void ArmTrimLocked() {
    last_use_ = std::chrono::steady_clock::now();
    trim_due_ = true;
    StartReaperLocked();
  }
  // Without a thread the shelf is kept until the library's end.
  void StartReaperLocked() {
    if (reaper_.joinable()) return;
    try {
      reaper_ = std::thread([this, life = generation_] { Reap(life); });
    } catch (...) {
    }
  }

  // Gives the shelf and the freed heap back once they were left alone for
  // the idle time, until the thread's life (`life`) is ended.
  void Reap(std::uint64_t life) {
    std::unique_lock lock(mutex_);
    while (generation_ == life) {
      if (!trim_due_) {
        changed_.wait(lock);
        continue;
      }
      const auto due = last_use_ + idle_;
      if (std::chrono::steady_clock::now() < due) {
        changed_.wait_until(lock, due);
        continue;
      }
      std::vector<std::uint8_t*> blocks;
      blocks.swap(warm_);
      blocks.insert(blocks.end(), cold_.begin(), cold_.end());
      cold_.clear();
      trim_due_ = false;
      const std::vector<std::size_t (*)()> releases = releases_;
      lock.unlock();
      for (std::uint8_t* block : blocks) munmap(block, kPipeBlockBytes);
      for (std::size_t (*release)() : releases) release();
      // The jobs' freed heap goes back as well: the process keeps it
      // otherwise (see freed_memory.h), tens of MiB after a batch.
      malloc_trim(0);
      lock.lock();
      ++trims_;
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint8_t*> warm_;
  std::vector<std::uint8_t*> cold_;
  std::vector<std::size_t (*)()> releases_;
  std::chrono::steady_clock::time_point last_use_;
  // Blocks were kept or a job ended since the last trim.
  bool trim_due_ = false;
  std::size_t trims_ = 0;
  std::chrono::milliseconds idle_ = IdleFromEnvironment();
  std::uint64_t generation_ = 0;
  std::thread reaper_;
};

KeptBlocks& Kept() {
  static KeptBlocks kept;
  return kept;
}

}  // namespace

void PipeBlockRelease::operator()(std::uint8_t* block) const {
  if (block == nullptr) return;
  bool kept = false;
  try {
    kept = Kept().Keep(block, Resident(block));
  } catch (...) {
    kept = false;  // no room to note it: it goes
  }
  if (!kept) munmap(block, kPipeBlockBytes);
}

std::size_t ReleaseKeptPipeBlocks() { return Kept().Release(); }

void StartKeptPipeBlocksReaper() { Kept().StartReaper(); }
void StopKeptPipeBlocksReaper() { Kept().StopReaper(); }
void GiveBackHeapWhenIdle() { Kept().ArmTrim(); }
std::size_t IdleHeapTrims() { return Kept().Trims(); }
std::size_t KeptPipeBlocks() { return Kept().Count(); }
void SetKeptPipeBlocksIdle(std::chrono::milliseconds idle) { Kept().SetIdle(idle); }
void ReleaseWithIdlePipeBlocks(std::size_t (*release)()) { Kept().AddRelease(release); }

PipeBlock AllocatePipeBlock() {
  if (std::uint8_t* kept = Kept().Take()) return PipeBlock(kept);
  std::uint8_t* block = MapBlock();
  if (block == nullptr) throw std::bad_alloc();
  return PipeBlock(block);
}

PipeBlock AllocateSparePipeBlock() {
  if (std::uint8_t* cold = Kept().TakeCold()) return PipeBlock(cold);
  if (std::uint8_t* block = MapBlock()) return PipeBlock(block);
  return AllocatePipeBlock();
}

void TakeWarmPipeBlock(PipeBlock& block) {
  if (block == nullptr || Resident(block.get())) return;
  if (std::uint8_t* warm = Kept().TakeWarm()) block = PipeBlock(warm);  // the cold one goes back
}

}  // namespace oem
