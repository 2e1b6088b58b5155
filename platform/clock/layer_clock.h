// The seconds one scan spends in each layer of the road, summed across the
// processes of the job (the main job, the HAL service): when the variable
// DUNE9X_LAYER_TIMES names a file, each layer adds the nanoseconds of its
// calls to its slot of that file, mapped shared by every process that has
// it. A process started without the variable (a service the installed
// package runs, started long before the job) adds to the machine's own file,
// run/layer_times under the machine root, once a job has made it; it looks
// for it at most once a second, so an untimed span costs a clock read.
// Header-only, so the OEM library, which links nothing of the platform, can
// use it too. 64-bit processes only: a 32-bit one counts nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#if UINTPTR_MAX > 0xFFFFFFFFu
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

constexpr const char* kMachineFile = "layer_times";

// HOME, else this user's home in the user database (never a shared folder
// another user can make first); empty when the user has none.
inline std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

// The machine's own file: run/layer_times under the machine root that
// DUNE9X_ROOT names (the default root without it); empty without a root.
inline std::string MachineFilePath() {
  std::string root;
  if (const char* named = std::getenv("DUNE9X_ROOT"); named != nullptr && *named != '\0') {
    root = named;
  } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
    root = std::string(xdg) + "/dune9x/machine";
  } else if (const std::string home = HomeFolder(); !home.empty()) {
    root = home + "/.local/share/dune9x/machine";
  } else {
    return {};
  }
  return root + "/run/" + kMachineFile;
}

#ifdef DUNE9X_LAYER_CLOCK
// The slots of a file at least kFileBytes long, mapped shared; null when not.
inline std::int64_t* MapSlots(const char* path) {
  const int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  void* mapped = MAP_FAILED;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
      status.st_size >= static_cast<off_t>(kFileBytes)) {
    mapped = ::mmap(nullptr, kFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  ::close(fd);
  return mapped == MAP_FAILED ? nullptr : static_cast<std::int64_t*>(mapped);
}
#endif

// The mapped slots of this process, or null when layers are not timed.
inline std::int64_t* Slots() {
#ifdef DUNE9X_LAYER_CLOCK
  static const char* const variable = std::getenv(kVariable);
  if (variable != nullptr && *variable != '\0') {
    static std::int64_t* const own = MapSlots(variable);
    return own;
  }
  static std::atomic<std::int64_t*> machine{nullptr};
  static std::atomic<std::int64_t> next_look{0};
  if (std::int64_t* slots = machine.load(std::memory_order_acquire)) return slots;
  const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  std::int64_t next = next_look.load(std::memory_order_relaxed);
  if (now < next || !next_look.compare_exchange_strong(next, now + std::chrono::steady_clock::duration(
                                                                         std::chrono::seconds(1)).count())) {
    return nullptr;
  }
  // One thread a second gets here.
  const std::string path = MachineFilePath();
  std::int64_t* slots = path.empty() ? nullptr : MapSlots(path.c_str());
  if (slots != nullptr) machine.store(slots, std::memory_order_release);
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
