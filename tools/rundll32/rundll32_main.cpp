// rundll32 stand-in: records its start, then ends with 0 (or 1 when it
// could not record).
#include <filesystem>

#include "platform/files/path_mapping.h"
#include "tools/rundll32/rundll32_record.h"

int main(int argc, char** argv) {
  const platform::MachineRoot root = platform::MachineRoot::current();
  tools::Rundll32Start start;
  std::error_code error;
  std::filesystem::path folder = std::filesystem::current_path(error);
  start.working_folder = platform::host_to_windows_path(folder, root).value_or(folder.string());
  start.arguments.assign(argv, argv + argc);
  return tools::append_rundll32_start(root, start) ? 0 : 1;
}
