// The user's default UI language (GetUserDefaultUILanguage): a language id
// whose low ten bits are the primary language (9 English, 12 French). A
// machine setting, so tests and the machine set-up tool can change it.
#pragma once

#include <cstdint>

namespace platform {

class MachineDb;

using LangId = std::uint16_t;

inline constexpr LangId kLangEnglishUs = 0x0409;

// The primary language of a language id.
constexpr std::uint16_t primary_language(LangId id) { return id & 0x3FF; }

// English (United States) until set.
LangId user_default_ui_language(MachineDb& db);
LangId user_default_ui_language();
void set_user_default_ui_language(MachineDb& db, LangId id);

}  // namespace platform
