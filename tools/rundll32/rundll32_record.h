// What the rundll32 stand-in records: one line per start in the machine
// root's records/rundll32.log, the working folder (as a Windows path when it
// lies in the drive tree) and then every argument, each quoted with '"' and
// '\' escaped, separated by blanks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine/machine_root.h"

namespace tools {

struct Rundll32Start {
  std::string working_folder;
  std::vector<std::string> arguments;  // argv, argv[0] included

  friend bool operator==(const Rundll32Start&, const Rundll32Start&) = default;
};

std::filesystem::path rundll32_record_path(const platform::MachineRoot& root);

// The record's line for a start, and its reading (nullopt when garbled).
std::string format_rundll32_start(const Rundll32Start& start);
std::optional<Rundll32Start> parse_rundll32_start(std::string_view line);

// Appends one start in one write; false when the record can't be written.
bool append_rundll32_start(const platform::MachineRoot& root, const Rundll32Start& start);
// Every start recorded so far, in order.
std::vector<Rundll32Start> read_rundll32_starts(const platform::MachineRoot& root);

}  // namespace tools
