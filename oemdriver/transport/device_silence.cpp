// The process's silent devices: one deadline per handle slot. Trivially
// destructible, so a thread still calling at process exit finds it intact.
#include "oemdriver/transport/device_silence.h"

#include <array>
#include <atomic>

#include "platform/clock/clock.h"

namespace oem::device_silence {

namespace {

// Bridge handles are small numbers; two handles sharing a slot only cost
// the second one a short probe.
constexpr std::size_t kSlots = 64;

struct Slot {
  std::atomic<std::int32_t> handle{0};
  std::atomic<std::uint64_t> until{0};
};

constinit std::array<Slot, kSlots> g_slots{};

Slot& SlotOf(std::int32_t handle) { return g_slots[static_cast<std::uint32_t>(handle) % kSlots]; }

}  // namespace

void Note(std::int32_t handle, std::uint64_t until_ms) {
  if (handle <= 0) return;
  Slot& slot = SlotOf(handle);
  slot.until.store(until_ms);
  slot.handle.store(handle);
}

void End(std::int32_t handle) {
  if (handle <= 0) return;
  Slot& slot = SlotOf(handle);
  if (slot.handle.load() == handle) slot.handle.store(0);
}

bool Silent(std::int32_t handle) {
  if (handle <= 0) return false;
  const Slot& slot = SlotOf(handle);
  return slot.handle.load() == handle && platform::tick_count64() < slot.until.load();
}

}  // namespace oem::device_silence
