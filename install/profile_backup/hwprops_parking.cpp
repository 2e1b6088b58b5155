// HWProps.ini parked, restored and deleted.
#include "install/profile_backup/hwprops_parking.h"

#include <string>

#include "install/profile_backup/guarded_files.h"
#include "install/profile_backup/profile_places.h"
#include "platform/files/path_mapping.h"

namespace profiles {

// Carries a model's HWProps.ini from its program folder to the parked folder and back, or deletes
// it along with the model. Parking looks at the source first, so a model without the file neither
// creates the parked folder nor touches an older copy. Parking and restoring return nothing: a
// step that fails ends the work quietly.
void MoveHWPropsToCommonAppData(std::string_view model) {
  const std::string source = ModelHWPropsPath(model);
  const std::string parked = ParkedHWPropsPath(model);
  if (source.empty() || parked.empty()) return;
  const std::filesystem::path file = MapWithoutLinks(source);
  std::error_code ignored;
  if (file.empty() || !std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ignored))) return;
  if (EnsurePrivateFolder(ParkedHWPropsFolder()) != platform::kErrorSuccess) return;
  MoveFileReplacing(source, parked);
}

void RestoreHWPropsFromCommonAppData(std::string_view model) {
  const std::string folder = ModelFolder(model);
  const std::string parked = ParkedHWPropsPath(model);
  if (folder.empty() || parked.empty()) return;
  // Comes before the look at the parked copy, so a model with nothing parked still ends up with
  // its folder.
  if (platform::create_windows_directories(folder) != platform::kErrorSuccess) return;
  if (!IsPrivateFile(ParkedHWPropsFolder(), parked)) return;
  MoveFileReplacing(parked, ModelHWPropsPath(model));
}

void DeleteHWPropINIFile(std::string_view model, void (*log)(const char* format, ...)) {
  const std::string folder = ModelFolder(model);
  if (folder.empty()) return;
  const std::filesystem::path file = MapWithoutLinks(ModelHWPropsPath(model));
  std::error_code ignored;
  // An empty path can mean a link on the way; the file is then left alone.
  if (!file.empty()) std::filesystem::remove(file, ignored);
  // Other files left in the folder make this fail with 145, logged as 00000091.
  const platform::Win32Error removed = RemoveEmptyFolder(folder);
  if (removed != platform::kErrorSuccess && log != nullptr) {
    log("DeleteHWPropINIFile::RemoveDirectory '%s' FAILED %08X", folder.c_str(), removed);
  }
}

}  // namespace profiles
