// A model's HWProps.ini (the driver page's settings file) across an upgrade:
// parked in a folder only the installation writes, moved back afterwards, or
// deleted with the model.
#pragma once

#include <string_view>

namespace profiles {

// Moves the model folder's HWProps.ini to the parked place, replacing an
// older parked copy. A model without the file leaves an older copy alone.
void MoveHWPropsToCommonAppData(std::string_view model);

// Creates the model folder and moves the parked copy back over its
// HWProps.ini. A parked file that is not ours (a link, another owner, one
// others may write) is never taken.
void RestoreHWPropsFromCommonAppData(std::string_view model);

// Deletes the model folder's HWProps.ini and removes the folder when it is
// empty then. Logs a failed removal through `log` when given.
void DeleteHWPropINIFile(std::string_view model, void (*log)(const char* format, ...) = nullptr);

}  // namespace profiles
