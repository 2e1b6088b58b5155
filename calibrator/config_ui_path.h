// Where the settings plug-in named by a device's CONFIG_UI value lives.
#pragma once

#include <string>
#include <string_view>

namespace calibrator {

// A value with a backslash is a full Windows path; a bare file name lives in
// "<programFiles>\Kestrelon\<halModel>\". "" when the folder is unknown or a
// bare name or the model would leave that folder.
std::string ResolveConfigUiPath(std::string_view configUi, std::string_view halModel, std::string_view programFiles);

}  // namespace calibrator
