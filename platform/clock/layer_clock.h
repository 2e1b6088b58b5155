// The seconds one scan spends in each layer of the road, summed across the
// processes of the job (the main job, the HAL service): when the variable
// DUNE9X_LAYER_TIMES names a file, each layer adds the nanoseconds of its
// calls to its slot of that file, mapped shared by every process that has
// it; without the variable a layer's span costs one test. Header-only, so
// the OEM library, which links nothing of the platform, can use it too.
// 64-bit processes only: a 32-bit one counts nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>

#if UINTPTR_MAX > 0xFFFFFFFFu
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#define DUNE9X_LAYER_CLOCK 1
#endif

namespace platform::layer_clock {

// The slots of the file, in nanoseconds. Each layer's calls include the
// layers below them.
enum class Slot : int {
  kOemRead,          // the OEM library's read exports
  kAdapterRead,      // the LLD adapter's Read
  kHalRead,          // the HAL's raster transfer into the client's blocks
  kInprocProduce,    // DUNE9XIP's Produce (with its calls to the HAL process)
  kViewProduce,      // the progress view's Produce (with DUNE9XIP's)
  kViewQueueWait,    // the view's Produce waiting for room in its worker's queue
  kViewWorker,       // the view's worker writing pages (with the hand-over to the job)
  kCount = 8
};

constexpr const char* kVariable = "DUNE9X_LAYER_TIMES";
constexpr std::size_t kFileBytes = sizeof(std::int64_t) * static_cast<int>(Slot::kCount);

// The mapped slots of this process, or null when layers are not timed.
inline std::int64_t* Slots() {
#ifdef DUNE9X_LAYER_CLOCK
  static std::int64_t* const slots = []() -> std::int64_t* {
    const char* path = std::getenv(kVariable);
    if (path == nullptr || *path == '\0') return nullptr;
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    void* mapped = ::mmap(nullptr, kFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return mapped == MAP_FAILED ? nullptr : static_cast<std::int64_t*>(mapped);
  }();
  return slots;
#else
  return nullptr;
#endif
}

inline void Add(Slot slot, std::chrono::nanoseconds spent) {
#ifdef DUNE9X_LAYER_CLOCK
  if (std::int64_t* slots = Slots()) __atomic_fetch_add(&slots[static_cast<int>(slot)], spent.count(), __ATOMIC_RELAXED);
#else
  (void)slot;
  (void)spent;
#endif
}

inline std::int64_t Read(const std::int64_t* slots, Slot slot) {
#ifdef DUNE9X_LAYER_CLOCK
  return __atomic_load_n(&slots[static_cast<int>(slot)], __ATOMIC_RELAXED);
#else
  (void)slots;
  (void)slot;
  return 0;
#endif
}

// Adds the time of its scope to a slot.
class Span {
 public:
  explicit Span(Slot slot) : slot_(slot), timed_(Slots() != nullptr) {
    if (timed_) start_ = std::chrono::steady_clock::now();
  }
  ~Span() {
    if (timed_) Add(slot_, std::chrono::steady_clock::now() - start_);
  }
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  Slot slot_;
  bool timed_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace platform::layer_clock
