// The installation picture as the custom action shows it: the model's pages
// in Qt dialogs where a display is there, in the log where none is. The
// dialogs run in a process of their own, so a display that goes away while
// a page shows ends the picture, never the installation.
#pragma once

#include <string_view>

#include "install/custom_actions/picture/installation_pages.h"

namespace picture {

// Exit code of the picture's process when its display went away.
inline constexpr int kDisplayLostExitCode = 3;

// Shows the page sequence of the model INF's folder; returns when the last
// page closed or the picture ended.
void ShowInstallationPagesToUser(std::string_view infPath, const RaiseTiming& timing = {});

}  // namespace picture
