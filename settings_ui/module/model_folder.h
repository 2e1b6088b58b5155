// The model folder ("<program files (x86)>\Kestrelon\<model>\"), where a
// model's HWProps.ini lies; shared by the driver page and the device monitor.
#pragma once

#include <string>
#include <string_view>

namespace settings_ui {

// The 32-bit program-files folder on 64-bit Windows, else the program-files
// folder, then "Kestrelon\<model>\". Empty when the model is no plain folder
// name or the program-files folder cannot be found.
std::string ModelFolder(std::string_view model);

}  // namespace settings_ui
