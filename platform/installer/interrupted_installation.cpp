// The interrupted installation's record in the machine's C:\Config.Msi.
#include "platform/installer/interrupted_installation.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/files/path_mapping.h"
#include "platform/files/placed_file.h"
#include "platform/installer/installation_processes.h"

namespace platform {

namespace {

// In bytes, counted before control characters are taken out.
constexpr std::size_t kLongestCommand = 4096;

}  // namespace

bool record_installation_command(const std::string& command) {
  const MappedPath path = map_windows_path(kRollbackCommand);
  // The folder has to exist before the file can be placed in it.
  if (!path || create_windows_directories(kRollbackScriptFolder) != kErrorSuccess) return false;
  const std::string line = command + "\n";
  // Mode 0600 lets only the owner read the command back.
  return !place_file(path.host(), {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()}, 0600);
}

std::optional<std::string> interrupted_installation() {
  const MappedPath script = map_windows_path(kRollbackScript);
  std::error_code error;
  // The script alone proves nothing, as a running installation keeps one too.
  if (!script || !std::filesystem::is_regular_file(script.host(), error) || installation_in_progress()) {
    return std::nullopt;
  }
  std::string command;
  if (const MappedPath path = map_windows_path(kRollbackCommand)) {
    std::ifstream in(path.host());
    std::getline(in, command);
    // An overlong command is dropped whole, since a shortened one would be the wrong thing to run.
    // The message then says "the installer", as it does when the file can't be read.
    if (command.size() > kLongestCommand) command.clear();
    // Keeps the message to one printable line. The cast matters where char is signed: without it,
    // UTF-8 bytes from 0x80 up would be negative and be erased as well.
    std::erase_if(command, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  }
  return "an installation was interrupted: run " + (command.empty() ? std::string("the installer") : command) +
         " again";
}

}  // namespace platform
