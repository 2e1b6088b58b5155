// Each user's TWAIN settings folder of a model: parked before an older
// version is removed, restored after the new one is in place, or removed for
// good with the model.
#pragma once

#include <string_view>

namespace profiles {

// Renames every user's <model> folder to <model>Backup; a user who already
// has a parked folder keeps both unchanged.
void RenameTwainSettingsFolders(std::string_view model);

// Renames every user's <model>Backup back to <model>; when both exist both
// stay.
void RestoreTwainSettingsFolders(std::string_view model);

// Deletes every user's <model> folder, then that user's TWAIN and Kestrelon
// folders when nothing else is left in them; a folder that can't be deleted
// is left to the next start with what stays of it, and those two after it.
// Logs through `log` when given.
void RemoveTwainSettingsFolders(std::string_view model, void (*log)(const char* format, ...) = nullptr);

}  // namespace profiles
