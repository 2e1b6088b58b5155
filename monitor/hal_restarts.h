// Restarts of the model's HAL services whose process ended without
// reporting stopped (a crash, a kill), as the service manager's restart on
// failure would, with a growing pause for a service that keeps ending soon
// after its start: 2 s, 4 s, 8 s ... up to a minute, said once in the log.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace monitor {

struct HalRestartTiming {
  std::uint32_t first_pause_ms = 2000;
  std::uint32_t longest_pause_ms = 60000;
};

// What the restarts need of the machine; tests give a clock of their own.
struct HalRestartSeams {
  // The services whose process ended without reporting stopped.
  std::function<std::vector<std::string>()> failed;
  // Starts one; it returns once the service's process has said who it is,
  // so an end at its start is seen at the next look, not after a time-out.
  std::function<void(const std::string& name)> start;
  std::function<std::uint64_t()> now_ms;
  std::function<void(const std::string& text)> log;
};

class HalRestarts {
 public:
  explicit HalRestarts(HalRestartSeams seams, HalRestartTiming timing = {});

  // One look: each failed service whose pause is over is started again.
  // Returns the ms until the next pause is over (kNothingDue: none waits).
  std::uint64_t Look();
  static constexpr std::uint64_t kNothingDue = ~std::uint64_t{0};

 private:
  struct Restarts {
    std::uint64_t due_ms = 0;      // when it may start again
    std::uint64_t started_ms = 0;  // its last start by us
    std::uint32_t pause_ms = 0;    // the pause before its next start
    bool said = false;             // the back-off is in the log
    bool started = false;
  };

  HalRestartSeams m_Seams;
  HalRestartTiming m_Timing;
  std::map<std::string, Restarts> m_Restarts;
};

}  // namespace monitor
