// An INF file on the simulated machine, opened as SetupOpenInfFile opens an
// INF_STYLE_WIN4 file: read whole at open (later changes to the file are not
// seen), decoded as INI files are (UTF-16LE or UTF-8 with a mark, else bytes).
//
// Typical use (a [Strings] value, then every line of a section):
//   Win32Error error;
//   std::optional<InfDocument> inf = open_inf_file("C:\\...\\DUNE9X.inf", error);
//   if (!inf) ...;                                  // error: file or style
//   std::optional<std::string> model = inf->string_value("HAL_MODEL");
//   for (auto at = inf->find_first_line("KesFolder.ISIS", std::nullopt, &error); at;
//        at = inf->find_next_line(*at))
//     use(inf->line_text(*at));
// Buffer-size rules of SetupGetLineText: inf_text_fits (inf_document.h).
#pragma once

#include <optional>
#include <string_view>

#include "platform/base/win_error.h"
#include "platform/files/inf_document.h"
#include "platform/machine/machine_root.h"

namespace platform {

// The file's document, or nullopt with the error: the path's mapping error,
// ERROR_FILE_NOT_FOUND and the other read errors of IniFile, or
// ERROR_WRONG_INF_STYLE when [Version] has no Windows 4 signature.
std::optional<InfDocument> open_inf_file(std::string_view windows_path, const MachineRoot& root, Win32Error& error);
std::optional<InfDocument> open_inf_file(std::string_view windows_path, Win32Error& error);

// SetupDiGetINFClass: the class an INF names; the open's errors, or
// ERROR_INVALID_CLASS.
std::optional<InfClass> get_inf_class(std::string_view windows_path, const MachineRoot& root, Win32Error& error);

}  // namespace platform
