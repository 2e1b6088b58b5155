// Translations of the notification texts by the user's UI language.
#include "notifications/notifier_text.h"

#include <gtest/gtest.h>

namespace notifications {
namespace {

// These tests check which translation a text gets for a language id, with the English text itself
// as the key and as the answer when no translation applies. The first uses the default list of
// supported letters, where only French takes effect; the second passes a longer list so that the
// other languages of the table show up as well. The last covers texts that are no key at all.
TEST(LocalizeNotifierText, OnlyFrenchOfTheTableTakesEffect) {
  const struct {
    // The primary language is the low ten bits of the id: 0x040C and 0x0C0C both give 0x00C, so
    // both get the French text.
    platform::LangId language;
    const char* ready;
  } cases[] = {
      {0x0409, "Your device is ready to use"},                 // English
      {0x040C, "Votre périphérique est prêt à être utilisé"},  // French (France)
      {0x0C0C, "Votre périphérique est prêt à être utilisé"},  // French (Canada): the primary language counts
      {0x0407, "Your device is ready to use"},                 // German: no "G" among "E F"
      {0x040A, "Your device is ready to use"},                 // Spanish
      {0x0410, "Your device is ready to use"},                 // Italian
      {0x0416, "Your device is ready to use"},                 // Portuguese
      {0x0419, "Your device is ready to use"},                 // Russian
      {0x0411, "Your device is ready to use"},                 // Japanese: not in the table
  };
  // The language is added to a failure message as a decimal number, so 0x040C shows as 1036.
  for (const auto& c : cases) EXPECT_EQ(LocalizeNotifierText(kTextReady, c.language), c.ready) << c.language;
}

// The third argument replaces the default list, so the German, Spanish, Italian, Portuguese and
// Russian entries can be reached. The cases take different texts in turn, not each text in each
// language.
TEST(LocalizeNotifierText, EveryTextOfEveryLanguageWhenItsLetterIsSupported) {
  const struct {
    platform::LangId language;
    std::string_view text;
    const char* translated;
  } cases[] = {
      {0x0407, kTextInstalling, "Gerätetreiber werden installiert"},
      {0x040A, kTextFailed, "No se pudo instalar el software de controlador de dispositivo"},
      {0x040C, kTextDevice, "Kestrelon Duneskipper 9X - périphérique d’acquisition d’images"},
      {0x0410, kTextClose, "Chiudi"},
      {0x0416, kTextReady, "O dispositivo está pronto para uso"},
      {0x0419, kTextClose, "Закрыть"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LocalizeNotifierText(c.text, c.language, "E G S F I B R"), c.translated) << c.language;
  }
}

// French is used because its translations are active by default; with an unsupported language
// these texts would come back unchanged for another reason.
TEST(LocalizeNotifierText, UnknownTextStaysAsGiven) {
  EXPECT_EQ(LocalizeNotifierText("Something else", 0x040C), "Something else");
  EXPECT_EQ(LocalizeNotifierText("", 0x040C), "");
  EXPECT_EQ(LocalizeNotifierText("close", 0x040C), "close") << "matching is exact";
}

}  // namespace
}  // namespace notifications
