// Where a module named without a folder is looked for, as the package's
// programs expect Windows to look: the loading program's own folder, the
// system folder, then the folders of the Windows "Path". The host's library
// path (LD_LIBRARY_PATH, ld.so's cache) takes no part.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/bitness.h"
#include "platform/machine/machine_root.h"

namespace platform {

// The host folder of the running executable.
std::filesystem::path program_folder();

// The host folders of the search list, in order, for this process's machine
// root and a program of the given bitness (a 32-bit program's system folder
// is SysWOW64). Path entries that are not valid Windows paths on C: are
// skipped; folders that do not exist are kept (the search just finds nothing).
std::vector<std::filesystem::path> module_search_folders(const MachineRoot& root,
                                                         Bitness bitness = process_bitness());

// The file names tried in each folder for a module name: the Windows file
// name (".dll" added when the name has no extension, a trailing dot meaning
// "no extension"), then lib<stem>.so. Nullopt for an empty name.
struct ModuleFileNames {
  std::string windows_name;
  std::string shared_object_name;
};
std::optional<ModuleFileNames> module_file_names(std::string_view file_name);

// The file in `folder` whose name equals the Windows name, else the
// lib<stem>.so name, without regard to case (an exact match wins over one
// that differs in case). Nullopt when neither is there.
std::optional<std::filesystem::path> find_module_in_folder(const std::filesystem::path& folder,
                                                           const ModuleFileNames& names);

}  // namespace platform
