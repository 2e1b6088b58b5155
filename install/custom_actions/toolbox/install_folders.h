// Where the custom actions keep their files: the temporary install folder,
// the program base folder, a model's INF, the reboot marker.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace custom_actions {

// <CommonAppData>\MRVDrvInstall; nullopt when the common application-data
// folder is unknown, or when the folder exists but is not safe to run
// programs from: a link, someone else's, or writable by others. The folder
// is not created here.
std::optional<std::string> GetTempInstallFolder();

// Creates the temporary install folder for this installation's use only
// (owner access); an existing safe folder is fine. False when it is unsafe
// or can't be made.
bool PrepareTempInstallFolder(const std::string& folder);

// <program base folder>Kestrelon\<model>\Drivers\<model>.inf; the bare model
// text when the program base folder is unknown; empty when `model` is not a
// plain folder name (it would lead the path elsewhere).
std::string GetModelInfPath(std::string_view model);

// <CommonAppData>\MRVDRVReboot.txt; nullopt when that folder is unknown.
std::optional<std::string> GetRebootMarkerPath();

}  // namespace custom_actions
