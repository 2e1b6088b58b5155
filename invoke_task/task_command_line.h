// The launcher's command line: a task name, one blank, then the scanner's
// device-interface path. The program gets its arguments already split, so
// they are joined again with one blank each, and the line is read as the
// system passes it: the task is the text before the first blank, the path
// the rest with every double quote removed.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace invoke_task {

// argv without the program name, joined with single blanks.
std::string JoinArguments(std::span<const std::string> arguments);

// True when at least one character follows the first blank.
bool SplitTaskCommandLine(std::string_view command_line, std::string& task, std::string& path);

// Task names fdprint knows are plain words and GUIDs: letters, digits and
// "{}-_.". Anything else (quotes, blanks, control characters) could pass for
// more than one argument and is refused.
bool IsPlainTaskName(std::string_view task);

}  // namespace invoke_task
