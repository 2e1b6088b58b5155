// The installer tool's command line and its install and uninstall flows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "install/tool/installer_steps.h"

namespace installer {

struct ToolContext {
  // The folder of the INI, the listed files, MRVUtils.dll and the help
  // archives; nothing of them is installed without it.
  std::optional<std::string> tool_folder;
};

// argv as the program got it (program path first); the exit code.
int RunInstallerTool(const std::vector<std::string>& arguments, InstallerSteps& steps, const ToolContext& context);

// The model's monitor service started after an install; "" for a model in
// neither row of the table.
std::string MonitorServiceOfModel(const std::string& model);

}  // namespace installer
