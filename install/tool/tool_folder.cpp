// The tool's folder from its own module path.
#include "install/tool/tool_folder.h"

#include "install/tool/file_ops.h"
#include "platform/modules/module_loader.h"

namespace installer {

std::optional<std::string> ToolFolder() {
  const std::optional<std::string> path = platform::module_file_name(nullptr);
  if (!path) return std::nullopt;
  std::string folder = FolderOf(*path);
  if (folder.empty()) return std::nullopt;
  return folder;
}

}  // namespace installer
