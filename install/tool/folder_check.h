// Whether the tool may change a folder (make, replace or remove what is in
// it), and why not, in words the console can show: "read-only file system",
// "no room", "access denied". An uninstall asks this of every folder it
// will change before it removes anything, since a folder found unchangeable
// half-way leaves a driver that neither the rest of the run nor a rollback's
// install can bring back.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace installer {

// Why `windows_folder` can't be changed; "" when it can, or does not exist.
std::string WhyUnchangeable(const std::string& windows_folder);
// As above, and "no room" for a folder on a full disk: why a write there failed.
std::string WhyNotWritable(const std::string& windows_folder);

// The folders an uninstall of `model` will change: each listed file's folder
// (for files in place), the shared library's, the help folders and model
// folders with every folder below them, the driver store's package folder
// of `stored_inf` (every folder below it and the store) and the Windows INF
// folder. `tool_folder` holds BinaryTablePaths.ini.
std::vector<std::string> FoldersAnUninstallChanges(const std::string& model, const std::string& tool_folder,
                                                   const std::optional<std::string>& stored_inf);

// The first of `folders` that can't be changed, as "<folder>: <why>".
std::optional<std::string> FirstUnchangeable(const std::vector<std::string>& folders);

}  // namespace installer
