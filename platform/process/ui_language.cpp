// The user's UI language from the machine settings.
#include "platform/process/ui_language.h"

#include <charconv>
#include <string>

#include "platform/machine/machine_db.h"
#include "platform/machine/machine_root.h"
#include "platform/process/machine_settings.h"

namespace platform {

namespace {

// Keeps the language id as decimal text in one machine setting and falls back to US English for
// text that is not a whole valid id.
constexpr const char* kUiLanguageSetting = "UserDefaultUILanguage";

}  // namespace

LangId user_default_ui_language(MachineDb& db) {
  std::optional<std::string> value = read_machine_setting(db, kUiLanguageSetting);
  if (!value) return kLangEnglishUs;
  unsigned id = 0;
  auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), id);
  // The whole text must be a number that fits 16 bits. "1036" is taken, while "1036x" stops early
  // and "65536" is too large; a bare cast would turn that into 0.
  if (error != std::errc() || end != value->data() + value->size() || id > 0xFFFF) return kLangEnglishUs;
  return static_cast<LangId>(id);
}

LangId user_default_ui_language() {
  MachineDb db(MachineRoot::current());
  return user_default_ui_language(db);
}

void set_user_default_ui_language(MachineDb& db, LangId id) {
  write_machine_setting(db, kUiLanguageSetting, std::to_string(id));
}

}  // namespace platform
