// The module search list and the case-insensitive lookup in one folder.
#include "platform/modules/module_search.h"

#include <algorithm>
#include <system_error>

#include "platform/files/known_folders.h"
#include "platform/files/path_mapping.h"
#include "platform/process/environment.h"
#include "platform/text/case_fold.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// Turns a module name into candidate file names, builds the ordered list of host folders to
// search, and scans one folder for a match without regard to case. The system folder and the Path
// entries both pass through the WOW64 redirection and the path mapping, and an entry that cannot
// be mapped is dropped. Nothing is kept here between calls, so each call builds its list afresh.
std::optional<fs::path> windows_folder_on_host(std::string_view windows_path, const MachineRoot& root,
                                               Bitness bitness) {
  MappedPath mapped = map_windows_path(wow64_redirect(windows_path, bitness), root);
  if (!mapped) return std::nullopt;
  return mapped.host();
}

}  // namespace

fs::path program_folder() {
  std::error_code error;
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : executable.parent_path();
}

std::vector<fs::path> module_search_folders(const MachineRoot& root, Bitness bitness) {
  std::vector<fs::path> folders;
  // When the executable link cannot be read the folder is empty and left out, so the system folder
  // then comes first.
  if (fs::path own = program_folder(); !own.empty()) folders.push_back(own);
  if (auto system = windows_folder_on_host(known_folder_path(KnownFolder::System, bitness), root, bitness)) {
    folders.push_back(*system);
  }
  for (const std::string& entry : windows_path_entries()) {
    if (auto folder = windows_folder_on_host(entry, root, bitness)) folders.push_back(*folder);
  }
  return folders;
}

std::optional<ModuleFileNames> module_file_names(std::string_view file_name) {
  std::string windows_name(file_name);
  if (windows_name.empty()) return std::nullopt;
  // "Tool." becomes "Tool" and gets no ".dll", while "a.b" already holds a dot and stays as it is.
  if (windows_name.back() == '.') {
    windows_name.pop_back();
  } else if (windows_name.find('.') == std::string::npos) {
    windows_name += ".dll";
  }
  // A lone "." is empty once its dot is gone.
  if (windows_name.empty()) return std::nullopt;
  std::size_t dot = windows_name.rfind('.');
  std::string stem = dot == std::string::npos ? windows_name : windows_name.substr(0, dot);
  return ModuleFileNames{windows_name, "lib" + stem + ".so"};
}

std::optional<fs::path> find_module_in_folder(const fs::path& folder, const ModuleFileNames& names) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return std::nullopt;
  std::optional<fs::path> best[2];  // [0]: Windows name, [1]: lib<stem>.so
  bool exact[2] = {false, false};
  const std::string* wanted[2] = {&names.windows_name, &names.shared_object_name};
  for (const fs::directory_entry& entry : entries) {
    std::string name = entry.path().filename().string();
    for (int kind = 0; kind < 2; ++kind) {
      // An exact match already held for this kind ends the contest, whatever order the directory
      // is read in.
      if (!iequals(name, *wanted[kind]) || exact[kind]) continue;
      if (!entry.is_regular_file(error)) continue;
      bool is_exact = name == *wanted[kind];
      // Among names that differ only in case, take one deterministically.
      if (is_exact || !best[kind] || name < best[kind]->filename().string()) {
        best[kind] = entry.path();
        exact[kind] = is_exact;
      }
    }
  }
  // A file with the Windows name wins even when only the lib<stem>.so name matched in exact case.
  return best[0] ? best[0] : best[1];
}

}  // namespace platform
