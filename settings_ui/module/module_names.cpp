// Name checks for paths and INI text.
#include "settings_ui/module/module_names.h"

namespace settings_ui {

namespace {
bool HasControl(std::string_view text) {
  // Unsigned matters: where char is signed, bytes from 0x80 up, as in UTF-8 letters, would be
  // negative, compare below 0x20 and be taken for control characters.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}
}  // namespace

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("\\/") != std::string_view::npos) return false;
  return !HasControl(name);
}

bool IsIniSafeText(std::string_view text) { return text.find(']') == std::string_view::npos && !HasControl(text); }

}  // namespace settings_ui
