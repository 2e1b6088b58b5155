// The process's silent devices: one record per handle slot. Trivially
// destructible, so a thread still calling at process exit finds it intact.
#include "oemdriver/transport/device_silence.h"

#include <array>
#include <atomic>

namespace oem::device_silence {

namespace {

// Bridge handles are small numbers; two handles sharing a slot only cost
// the second one a short probe.
constexpr std::size_t kSlots = 64;

struct Slot {
  std::atomic<std::int32_t> handle{0};
  std::atomic<std::uint32_t> time_out{0};
  std::atomic<std::uint32_t> asking{0};
};

constinit std::array<Slot, kSlots> g_slots{};

Slot& SlotOf(std::int32_t handle) { return g_slots[static_cast<std::uint32_t>(handle) % kSlots]; }

}  // namespace

void Note(std::int32_t handle, std::uint32_t time_out) {
  if (handle <= 0) return;
  Slot& slot = SlotOf(handle);
  slot.time_out.store(time_out);
  slot.handle.store(handle);
}

void End(std::int32_t handle) {
  if (handle <= 0) return;
  Slot& slot = SlotOf(handle);
  std::int32_t silent = handle;
  slot.handle.compare_exchange_strong(silent, 0);
}

bool Silent(std::int32_t handle) { return handle > 0 && SlotOf(handle).handle.load() == handle; }

void Want(std::int32_t handle, std::uint32_t time_out) {
  if (Silent(handle)) SlotOf(handle).time_out.store(time_out);
}

std::uint32_t WantedTimeOut(std::int32_t handle) { return handle > 0 ? SlotOf(handle).time_out.load() : 0; }

bool BeginAsking(std::int32_t handle) {
  if (handle <= 0) return false;
  std::atomic<std::uint32_t>& asking = SlotOf(handle).asking;
  for (std::uint32_t now = asking.load(); now < kMostAsking;) {
    if (asking.compare_exchange_weak(now, now + 1)) return true;
  }
  return false;
}

void EndAsking(std::int32_t handle) {
  if (handle <= 0) return;
  std::atomic<std::uint32_t>& asking = SlotOf(handle).asking;
  for (std::uint32_t now = asking.load(); now > 0;) {
    if (asking.compare_exchange_weak(now, now - 1)) return;
  }
}

std::uint32_t Asking(std::int32_t handle) { return handle > 0 ? SlotOf(handle).asking.load() : 0; }

}  // namespace oem::device_silence
