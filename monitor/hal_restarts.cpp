// The HAL services' restarts with their back-off.
#include "monitor/hal_restarts.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <set>

namespace monitor {

HalRestarts::HalRestarts(HalRestartSeams seams, HalRestartTiming timing)
    : m_Seams(std::move(seams)), m_Timing(timing) {}

std::uint64_t HalRestarts::Look() {
  const std::uint64_t now = m_Seams.now_ms();
  const std::vector<std::string> failed = m_Seams.failed();
  const std::set<std::string> failing(failed.begin(), failed.end());
  // A service that has run a whole longest pause since its restart is well again.
  for (auto it = m_Restarts.begin(); it != m_Restarts.end();) {
    const Restarts& state = it->second;
    const bool well = !failing.count(it->first) && state.started && now - state.started_ms >= m_Timing.longest_pause_ms;
    it = well ? m_Restarts.erase(it) : std::next(it);
  }
  for (const std::string& name : failed) {
    auto [it, first] = m_Restarts.try_emplace(name);
    Restarts& state = it->second;
    if (first) {
      // Its first end: started again after the first pause.
      state.pause_ms = m_Timing.first_pause_ms;
      state.due_ms = now + state.pause_ms;
      continue;
    }
    if (state.started) {
      // Ended again after our start: the next pause is twice as long.
      state.started = false;
      if (now - state.started_ms < m_Timing.longest_pause_ms) {
        state.pause_ms = std::min(state.pause_ms * 2, m_Timing.longest_pause_ms);
        if (!state.said) {
          char text[256];
          std::snprintf(text, sizeof text,
                        "Service %s ends soon after its start: it is started again after %u s, then after longer "
                        "pauses up to %u s",
                        name.c_str(), state.pause_ms / 1000, m_Timing.longest_pause_ms / 1000);
          m_Seams.log(text);
          state.said = true;
        }
      } else {
        state.pause_ms = m_Timing.first_pause_ms;
      }
      state.due_ms = now + state.pause_ms;
      continue;
    }
    if (now < state.due_ms) continue;
    m_Seams.start(name);
    state.started = true;
    state.started_ms = now;
  }
  std::uint64_t next = kNothingDue;
  for (const auto& [name, state] : m_Restarts) {
    if (!state.started && failing.count(name) != 0) next = std::min(next, state.due_ms > now ? state.due_ms - now : 0);
  }
  return next;
}

}  // namespace monitor
