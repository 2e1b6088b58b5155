// Reading the launcher's command line.
#include "invoke_task/task_command_line.h"

#include <algorithm>

namespace invoke_task {

// Rebuilds the launcher's line from split arguments and cuts it at the first blank into task and
// path; IsPlainTaskName then judges the task separately.
std::string JoinArguments(std::span<const std::string> arguments) {
  std::string line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i != 0) line += ' ';
    line += arguments[i];
  }
  return line;
}

bool SplitTaskCommandLine(std::string_view command_line, std::string& task, std::string& path) {
  const std::size_t blank = command_line.find(' ');
  // "Print" and "Print " both fail here, while a path of quotes alone passes and comes out empty.
  if (blank == std::string_view::npos || blank + 1 >= command_line.size()) return false;
  task = std::string(command_line.substr(0, blank));
  path = std::string(command_line.substr(blank + 1));
  path.erase(std::remove(path.begin(), path.end(), '"'), path.end());
  return true;
}

bool IsPlainTaskName(std::string_view task) {
  if (task.empty()) return false;
  // Explicit ASCII ranges keep the answer independent of the locale.
  return std::all_of(task.begin(), task.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '{' || c == '}' ||
           c == '-' || c == '_' || c == '.';
  });
}

}  // namespace invoke_task
