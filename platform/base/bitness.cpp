// The process-wide declared bitness.
#include "platform/base/bitness.h"

#include <atomic>

namespace platform {

namespace {
// Holds one bitness for the whole process; relaxed ordering is enough because no other data is
// published with it.
std::atomic<Bitness> g_process_bitness{Bitness::X64};
}  // namespace

Bitness process_bitness() { return g_process_bitness.load(std::memory_order_relaxed); }

void set_process_bitness(Bitness bitness) { g_process_bitness.store(bitness, std::memory_order_relaxed); }

}  // namespace platform
