// The control commands of the emulated bus, one table: what the bus takes
// (a verb it does not list is refused) and what the control tool's usage
// lists, so the two cannot part.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace emulator {

struct ControlCommand {
  const char* verb;
  const char* arguments;  // as the usage writes them ("H SHEETS")
  const char* what;       // what it does
};

std::span<const ControlCommand> ControlCommands();

// Whether `verb` is one of the table's.
bool IsControlCommand(std::string_view verb);

// The table as the control tool's usage prints it: a line a form.
std::string ControlCommandsUsage();

}  // namespace emulator
