// The type table of BinaryTablePaths.ini entries.
#include "install/tool/registration_command.h"

#include "install/tool/file_ops.h"
#include "platform/files/known_folders.h"

namespace installer {

// Turns an entry's type and destination path into the command that registers or unregisters it,
// without running anything. Service and server programs register themselves through a switch,
// while COM DLLs are handed to RegSvr32. Type strings are compared case-sensitively.
bool IsServiceType(std::string_view type) { return type == "Service" || type == "ServiceRegOnly"; }

bool IsSpecialType(std::string_view type) { return type == "HALService" || type == "TWAINDS" || type == "TWAINDLL"; }

std::optional<RegistrationCommand> RegistrationCommandFor(std::string_view type, std::string_view dest_path,
                                                          bool install) {
  const std::string dest(dest_path);
  if (IsServiceType(type)) return RegistrationCommand{dest, {install ? "-Service" : "-UnregServer"}, FolderOf(dest)};
  if (type == "Server") return RegistrationCommand{dest, {install ? "-RegServer" : "-UnregServer"}, FolderOf(dest)};
  const bool com64 = type == "COMDLL" || type == "64COMDLL";
  if (!com64 && type != "32COMDLL") return std::nullopt;
  // The DLL is loaded into the RegSvr32 process, so its bitness picks the system folder that
  // RegSvr32 comes from.
  const std::string system =
      platform::known_folder_path(com64 ? platform::KnownFolder::System : platform::KnownFolder::SystemX86);
  RegistrationCommand command{system + "\\RegSvr32.exe", {"/s"}, system};
  if (!install) command.arguments.push_back("/u");
  command.arguments.push_back(dest);
  return command;
}

std::string ServiceNameOf(std::string_view dest_path) {
  const std::size_t slash = dest_path.rfind('\\');
  const std::size_t dot = dest_path.rfind('.');
  // The last dot must follow the last backslash with a character between: "C:\x\My.Svc.exe" gives
  // "My.Svc", but "C:\a.b\prog" and "C:\x\.exe" give "".
  if (slash == std::string_view::npos || dot == std::string_view::npos || dot <= slash + 1) return {};
  return std::string(dest_path.substr(slash + 1, dot - slash - 1));
}

}  // namespace installer
