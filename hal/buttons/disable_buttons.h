// The DisableButtons mask: which presses and paper insertions the poll
// thread keeps to itself, read under the maker's key in the 32-bit view.
#pragma once

#include <cstdint>
#include <string_view>

namespace hal {

inline constexpr std::uint32_t kIgnorePresses = 0x1;
inline constexpr std::uint32_t kIgnoreInsertion = 0x4;
inline constexpr std::uint32_t kIgnoreLongPressPress = 0x10000;
inline constexpr std::uint32_t kIgnoreInsertionOnLongPress = 0x40000;

// HKLM "Software\Kestrelon\" + name, value DisableButtons; 0 when absent.
std::uint32_t GetDisableButtons(std::string_view short_name);

// What one poll saw.
struct PollSeen {
  bool pressed = false;
  bool longPress = false;
  bool inserted = false;
};

// Clears what the mask ignores. An ignored press is ignored whole: it does
// not set the Configure event through a paper insertion of the same cycle.
PollSeen ApplyDisableButtons(std::uint32_t mask, PollSeen seen);

}  // namespace hal
