// The running tool's own folder, where the custom actions put the INI, the
// listed files, MRVUtils.dll and the help archives.
#pragma once

#include <optional>
#include <string>

namespace installer {

// The program's Windows path up to its last backslash; nullopt when the
// program does not lie on the machine's drive.
std::optional<std::string> ToolFolder();

}  // namespace installer
