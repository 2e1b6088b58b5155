// Version comparisons that decide whether an installed file is replaced.
#pragma once

#include <string_view>

namespace installer {

// Where the comparison's two log lines go.
using VersionLog = void (*)(const char* format, ...);

// True when the destination is left in place (same or newer version), false
// when it may be overwritten: "X, X, X, X" (no version, or no file) on either
// side gives false, equal texts true, else the four fields decide from the
// first, a tie keeping the destination.
bool CompareFileVersions(std::string_view source_path, std::string_view dest_path, VersionLog log);

// The same, only for names ending in ".DLL" or ".EXE" (any case); false for
// every other name.
bool CompareModuleVersions(std::string_view source_path, std::string_view dest_path, VersionLog log);

}  // namespace installer
