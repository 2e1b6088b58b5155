// Runs a registration script (script_tree.h) against this process's
// registry. Registering creates the script's keys and sets its values:
// ForceRemove deletes a key with everything below it first, Delete only
// deletes. Unregistering removes the values the script sets and each key it
// names, except NoRemove keys and keys that still hold subkeys the script
// doesn't name (another server's registration lives there); ForceRemove
// keys go with everything below them.
//
// A script that doesn't parse changes nothing. A failing registry call
// stops the run and is returned as its HRESULT.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/com/hresult.h"
#include "platform/com/registry_script/script_parser.h"

namespace platform {

using registry_script::Replacements;

struct RegistryScriptTarget {
  // HKCR keys go to the current user's Software\Classes (per-user registration).
  bool per_user_classes = false;
  // kKeyWow64_32Key or kKeyWow64_64Key; 0 for the process's own view.
  RegSam view = 0;
};

// Answers of a script that doesn't parse: ERROR_INVALID_DATA as an HRESULT,
// with the reason in *error when given.
inline constexpr HRESULT kScriptMalformed = HRESULT_FROM_WIN32(kErrorInvalidData);

HRESULT register_script(std::string_view script, const Replacements& replacements, const RegistryScriptTarget& target,
                        std::string* error = nullptr);
HRESULT unregister_script(std::string_view script, const Replacements& replacements,
                          const RegistryScriptTarget& target, std::string* error = nullptr);

// A module's scripts in the order given; the first failure stops the run.
HRESULT register_scripts(std::initializer_list<std::string_view> scripts, const Replacements& replacements,
                         const RegistryScriptTarget& target);
HRESULT unregister_scripts(std::initializer_list<std::string_view> scripts, const Replacements& replacements,
                           const RegistryScriptTarget& target);

}  // namespace platform
