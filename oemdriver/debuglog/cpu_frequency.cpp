// Time-stamp counter calibration.
#include "oemdriver/debuglog/cpu_frequency.h"

#include <pthread.h>
#include <sched.h>

#include "oemdriver/system/processor.h"
#include "platform/clock/clock.h"

namespace oem {

namespace {

// Pins the calling thread to the first processor for the measurement and
// restores its affinity afterwards. Raising the priority needs privileges a
// driver process does not have here, so the measurement runs at the normal one.
class PinnedToFirstProcessor {
 public:
  PinnedToFirstProcessor() {
    saved_ = pthread_getaffinity_np(pthread_self(), sizeof old_mask_, &old_mask_) == 0;
    cpu_set_t first;
    CPU_ZERO(&first);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (saved_ && CPU_ISSET(cpu, &old_mask_)) {
        CPU_SET(cpu, &first);
        break;
      }
    }
    if (saved_) pthread_setaffinity_np(pthread_self(), sizeof first, &first);
  }
  ~PinnedToFirstProcessor() {
    if (saved_) pthread_setaffinity_np(pthread_self(), sizeof old_mask_, &old_mask_);
  }
  PinnedToFirstProcessor(const PinnedToFirstProcessor&) = delete;
  PinnedToFirstProcessor& operator=(const PinnedToFirstProcessor&) = delete;

 private:
  cpu_set_t old_mask_{};
  bool saved_ = false;
};

}  // namespace

double MeasureCpuFrequency() {
  PinnedToFirstProcessor pinned;
  const std::int64_t frequency = platform::performance_frequency();
  constexpr int kSamples = 9;
  double sum = 0;
  for (int i = 0; i < kSamples; ++i) {
    std::int64_t counter_start = platform::performance_counter();
    std::uint64_t tsc_start = ReadTimeStampCounter();
    std::int64_t counter_now;
    do {
      counter_now = platform::performance_counter();
    } while (counter_now - counter_start < frequency / 20);
    std::uint64_t tsc_now = ReadTimeStampCounter();
    sum += (static_cast<double>(tsc_now - tsc_start) / 1000000.0) *
           (static_cast<double>(frequency) / static_cast<double>(counter_now - counter_start));
  }
  return sum / kSamples;
}

double GetTimeMs(double mhz) {
  if (mhz <= 0) return 0;
  return static_cast<double>(ReadTimeStampCounter()) / 1000.0 / mhz;
}

}  // namespace oem
