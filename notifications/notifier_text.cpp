// The translation table of the notification texts.
#include "notifications/notifier_text.h"

#include <array>

namespace notifications {

namespace {

// Translates a notification text, using the English text itself as the key. The language id gives
// a primary language, kLanguages gives its column, and the matching row of kTable gives the text
// in that column. A language without a column, one whose letter the caller doesn't support and a
// text without a row all fall back to the English.
struct Language {
  std::uint16_t primary;
  char letter;
};

// German, Spanish, French, Italian, Portuguese, Russian: the table's columns.
constexpr std::array<Language, 6> kLanguages = {{{7, 'G'}, {10, 'S'}, {12, 'F'}, {16, 'I'}, {22, 'B'}, {25, 'R'}}};

struct Row {
  std::string_view english;
  std::array<std::string_view, 6> translated;
};

// Only the position ties a translation to its language, so a new language needs an entry at the
// same place in every row. A missing last entry still compiles and would show as an empty text.
constexpr std::array<Row, 5> kTable = {{
    {kTextInstalling,
     {"Gerätetreiber werden installiert", "Instalando controladores de dispositivos",
      "Installation du pilote de périphérique", "Installazione dei driver delle periferiche",
      "Instalando drivers de dispositivo", "Идет установка драйверов устройств"}},
    {kTextReady,
     {"Das Gerät kann jetzt verwendet werden.", "El dispositivo está listo para usarse",
      "Votre périphérique est prêt à être utilisé", "Il dispositivo è pronto per l'utilizzo",
      "O dispositivo está pronto para uso", "Устройство готово к использованию"}},
    {kTextFailed,
     {"Die Gerätetreibersoftware wurde nicht installiert.",
      "No se pudo instalar el software de controlador de dispositivo",
      "Le pilote de périphérique n’a pas pu être installé", "Installazione driver di dispositivo non riuscita",
      "O software de driver do dispositivo não foi instalado com êxito",
      "Программное обеспечение для устройства не было установлено"}},
    {kTextDevice,
     {"Kestrelon Duneskipper 9X - Bildverarbeitungsgerät", "Kestrelon Duneskipper 9X - dispositivo de imagen",
      "Kestrelon Duneskipper 9X - périphérique d’acquisition d’images",
      "Kestrelon Duneskipper 9X - dispositivo di acquisizione immagini",
      "Kestrelon Duneskipper 9X - dispositivo de imagem",
      "Kestrelon Duneskipper 9X - устройство обработки изображений"}},
    {kTextClose, {"Schließen", "Cerrar", "Fermer", "Chiudi", "Fechar", "Закрыть"}},
}};

}  // namespace

std::string LocalizeNotifierText(std::string_view english, platform::LangId language,
                                 std::string_view supported_letters) {
  // The regional part is dropped: 0x0407 for Germany and 0x0807 for Switzerland both give 7.
  const std::uint16_t primary = platform::primary_language(language);
  for (std::size_t column = 0; column < kLanguages.size(); ++column) {
    if (kLanguages[column].primary != primary) continue;
    // Each primary language has one column, so the search can stop here. With the letters "GF",
    // Spanish finds its column but no S, and the English is returned.
    if (supported_letters.find(kLanguages[column].letter) == std::string_view::npos) break;
    for (const Row& row : kTable) {
      // The match is exact: a text that differs by one character stays English.
      if (row.english == english) return std::string(row.translated[column]);
    }
    break;
  }
  return std::string(english);
}

}  // namespace notifications
