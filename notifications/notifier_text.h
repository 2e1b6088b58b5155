// The server's five texts and their built-in translations. A text is
// translated when the user's UI language is one of the table's and its
// letter is among the languages the server supports; otherwise, and for any
// text not in the table, it stays as given.
#pragma once

#include <string>
#include <string_view>

#include "platform/process/ui_language.h"

namespace notifications {

inline constexpr std::string_view kTextInstalling = "Installing device driver software";
inline constexpr std::string_view kTextReady = "Your device is ready to use";
inline constexpr std::string_view kTextFailed = "Device driver software was not successfully installed";
inline constexpr std::string_view kTextDevice = "Kestrelon Duneskipper 9X Imaging Device";
inline constexpr std::string_view kTextClose = "Close";

// The letters of the languages this server ships: English and French.
inline constexpr std::string_view kSupportedLanguageLetters = "E F";

std::string LocalizeNotifierText(std::string_view english, platform::LangId language,
                                 std::string_view supported_letters = kSupportedLanguageLetters);

}  // namespace notifications
