// The notifications server's registry scripts and switches.
#include "notifications/notifications_registration.h"

#include "notifications/notifications_interface.h"
#include "platform/com/app_id_values.h"
#include "platform/com/registry_script/registry_script.h"
#include "platform/com/server_registration.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/user_sid.h"
#include "platform/security/security_descriptor.h"
#include "platform/text/case_fold.h"

namespace notifications {

namespace {

using namespace platform;

// Resources 101 and 102 and the type library carried in the program (TYPELIB 1),
// for the 32-bit program.
constexpr ComServerKeys kKeys{.app_name = "DUNE9XNotificationsWrapper",
                              .app_file = "DUNE9XNotificationsWrapper.EXE",
                              .run_as = "Interactive User",
                              .prog_id = "DUNE9XNotificationsWrapper.DUNE9XNtf",
                              .class_name = "DUNE9XNotifications Class",
                              .kind = ServerKind::kLocal,
                              .programmable = true,
                              .type_library = "DUNE9XNotificationsWrapper 1.0 Type Library",
                              .type_library_file = "MODULE_FILE"};

struct SwitchName {
  std::string_view name;
  ServerSwitch value;
};

// Whole words are compared, so RegServer can't match RegServerPerUser and the order of the rows is
// free.
constexpr SwitchName kSwitches[] = {
    {"RegServer", ServerSwitch::kRegServer},
    {"UnregServer", ServerSwitch::kUnregServer},
    {"RegServerPerUser", ServerSwitch::kRegServerPerUser},
    {"UnregServerPerUser", ServerSwitch::kUnregServerPerUser},
};

// The program's file from its server command: a path names a type library's
// file as it stands, without the quotes the command may carry.
std::string module_file(std::string_view command) {
  // Takes off one pair of quotes, as own_server_command puts them on. The size test keeps a lone
  // quote from counting as both the first and the last one.
  if (command.size() >= 2 && command.front() == '"' && command.back() == '"') {
    command = command.substr(1, command.size() - 2);
  }
  return std::string(command);
}

// One table serves the registering and the unregistering scripts. MODULE keeps the quotes that a
// command line needs, MODULE_FILE is the bare path.
Replacements replacements_for(std::string_view module) {
  return {{"APPID", to_string(APPID_DUNE9XNotificationsWrapper)},
          {"CLSID", to_string(CLSID_DUNE9XNotifications)},
          {"LIBID", to_string(LIBID_DUNE9XNotificationsWrapperLib)},
          {"MODULE", std::string(module)},
          {"MODULE_FILE", module_file(module)}};
}

// Works in steps on one key: the script writes the AppID, then the key is opened to adjust its
// service entry and store the permission. The first failing step returns at once, and what the
// earlier ones wrote stays.
HRESULT RegisterAppId(std::string_view module, const RegistryScriptTarget& target) {
  HRESULT hr = register_script(server_scripts(kKeys).app_id, replacements_for(module), target);
  if (FAILED(hr)) return hr;
  RegistryKey app;
  const Win32Error error = open_app_id(APPID_DUNE9XNotificationsWrapper, target.per_user_classes, true, app);
  // A Win32 code has to be converted for FAILED to see it: 5 becomes 0x80070005, while a bare 5
  // would count as success.
  if (error != kErrorSuccess) return HRESULT_FROM_WIN32(error);
  hr = drop_local_service(app);
  if (FAILED(hr)) return hr;
  const std::vector<std::uint8_t> permission = notifications_permission(current_user_sid());
  // An empty vector means that no descriptor could be built; it is passed on as no value rather
  // than as a descriptor of zero bytes.
  return write_app_id_permissions(app, permission.empty() ? std::nullopt : std::optional(permission));
}

}  // namespace

// S-1-5-18 is LocalSystem and S-1-5-4 the group of users logged on interactively. The
// self-relative form holds no pointers, so it can be stored in the registry as one block of bytes.
std::vector<std::uint8_t> notifications_permission(std::string_view owner_sid) {
  // Not Everyone: only the monitor and the user whose desktop shows the
  // notifications have any business with them.
  const AllowedAce allowed[] = {{"S-1-5-18", kComRightsExecute}, {"S-1-5-4", kComRightsExecute}};
  return self_relative_descriptor(owner_sid, allowed).value_or(std::vector<std::uint8_t>{});
}

ServerSwitch parse_server_switches(std::span<const std::string> arguments) {
  for (const std::string& argument : arguments) {
    // Other words are passed over, so a switch is found at any position. The size test comes
    // first, as an empty argument has no first character to look at and a lone dash names nothing.
    if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) continue;
    std::string_view word = std::string_view(argument).substr(1);
    for (const SwitchName& known : kSwitches) {
      if (iequals(word, known.name)) return known.value;
    }
  }
  return ServerSwitch::kNone;
}

HRESULT run_registration_switch(ServerSwitch command, std::string_view module) {
  RegistryScriptTarget target;
  // Only the two per-user switches set this; the same scripts then serve both places.
  target.per_user_classes = command == ServerSwitch::kRegServerPerUser || command == ServerSwitch::kUnregServerPerUser;
  const Replacements replacements = replacements_for(module);
  const ComServerScripts scripts = server_scripts(kKeys);
  switch (command) {
    case ServerSwitch::kRegServer:
    case ServerSwitch::kRegServerPerUser: {
      // The AppID goes first, and a failure there returns before the type library and class keys
      // are written.
      HRESULT hr = RegisterAppId(module, target);
      return FAILED(hr) ? hr : register_scripts({scripts.type_library, scripts.class_keys}, replacements, target);
    }
    case ServerSwitch::kUnregServer:
    case ServerSwitch::kUnregServerPerUser:
      // Removal runs in the reverse order of registration: class, type library, then AppID.
      return unregister_scripts({scripts.class_keys, scripts.type_library, scripts.app_id}, replacements, target);
    case ServerSwitch::kNone:
      break;
  }
  return S_OK;
}

}  // namespace notifications
