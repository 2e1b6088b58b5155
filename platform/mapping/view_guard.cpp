// The process's watched views and its SIGBUS handler. The table is fixed
// and lock-free, since the handler reads it in whatever thread faulted.
#include "platform/mapping/view_guard.h"

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace platform::mapping_detail {

namespace {

enum State : int { kFree, kClaimed, kWatched, kReplacing, kLost };

struct Watch {
  std::atomic<int> state{kFree};
  std::atomic<std::uintptr_t> base{0};
  std::atomic<std::size_t> length{0};
};

constexpr std::size_t kWatches = 1024;
constinit std::array<Watch, kWatches> g_watches{};
struct sigaction g_previous {};

bool holds(const Watch& watch, std::uintptr_t address) {
  const std::uintptr_t base = watch.base.load(std::memory_order_relaxed);
  return address >= base && address - base < watch.length.load(std::memory_order_relaxed);
}

// The same pages, now private and zeroed: the access that faulted runs
// again and succeeds, and what it wrote goes nowhere. False when the
// system has no pages for it.
bool replace(Watch& watch) {
  void* base = reinterpret_cast<void*>(watch.base.load(std::memory_order_relaxed));
  const bool replaced = ::mmap(base, watch.length.load(std::memory_order_relaxed), PROT_READ | PROT_WRITE,
                               MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED;
  watch.state.store(replaced ? kLost : kWatched, std::memory_order_release);
  return replaced;
}

// True when the fault was in a watched view, which is usable again now.
bool take_fault(std::uintptr_t address) {
  for (Watch& watch : g_watches) {
    int state = watch.state.load(std::memory_order_acquire);
    if (state < kWatched || !holds(watch, address)) continue;
    if (state == kWatched && watch.state.compare_exchange_strong(state, kReplacing)) {
      // The watch may have changed hands between the look and the claim.
      if (!holds(watch, address)) {
        watch.state.store(kWatched, std::memory_order_release);
        continue;
      }
      return replace(watch);
    }
    // Another thread is replacing it, or already did.
    while ((state = watch.state.load(std::memory_order_acquire)) == kReplacing) sched_yield();
    return state == kLost;
  }
  return false;
}

void on_bus_error(int signal_number, siginfo_t* info, void* context) {
  if (info->si_code == BUS_ADRERR && take_fault(reinterpret_cast<std::uintptr_t>(info->si_addr))) return;
  // Not ours: whoever handled it before does, or the fault kills as it would have.
  if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
    g_previous.sa_sigaction(signal_number, info, context);
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(signal_number);
  } else {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
  }
}

void install_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigaction(SIGBUS, &action, &g_previous);
  });
}

}  // namespace

int guard_view(void* base, std::size_t length) {
  install_handler();
  for (std::size_t i = 0; i < kWatches; ++i) {
    Watch& watch = g_watches[i];
    int free_state = kFree;
    if (!watch.state.compare_exchange_strong(free_state, kClaimed)) continue;
    watch.base.store(reinterpret_cast<std::uintptr_t>(base), std::memory_order_relaxed);
    watch.length.store(length, std::memory_order_relaxed);
    watch.state.store(kWatched, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

bool unguard_view(int guard) {
  if (guard < 0) return false;
  Watch& watch = g_watches[static_cast<std::size_t>(guard)];
  for (;;) {
    int state = watch.state.load(std::memory_order_acquire);
    if (state == kReplacing) {
      sched_yield();
      continue;
    }
    if (watch.state.compare_exchange_strong(state, kFree)) return state == kLost;
  }
}

bool view_lost(int guard) {
  if (guard < 0) return false;
  const int state = g_watches[static_cast<std::size_t>(guard)].state.load(std::memory_order_acquire);
  return state == kLost || state == kReplacing;
}

}  // namespace platform::mapping_detail
