// The model folder under the program-files folder.
#include "settings_ui/module/model_folder.h"

#include "platform/files/known_folders.h"
#include "platform/process/system_info.h"
#include "settings_ui/module/module_names.h"

namespace settings_ui {

std::string ModelFolder(std::string_view model) {
  // The model names a folder: one plain component, nothing that climbs.
  if (!IsPlainFileName(model)) return {};
  const platform::KnownFolder programs =
      platform::is_64bit_windows() ? platform::KnownFolder::ProgramFilesX86 : platform::KnownFolder::ProgramFiles;
  std::string folder = platform::known_folder_path(programs);
  if (folder.empty()) return {};
  if (folder.back() != '\\') folder += '\\';
  return folder + "Kestrelon\\" + std::string(model) + "\\";
}

}  // namespace settings_ui
