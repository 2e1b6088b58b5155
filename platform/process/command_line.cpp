// Command-line splitting and starting a program by its Windows command line.
#include "platform/process/command_line.h"

#include <system_error>

#include "platform/files/known_folders.h"
#include "platform/files/path_mapping.h"

namespace platform {

namespace {

// Turns a command line into an argument vector and starts the program its first word names. The
// splitter reads the program name by simpler rules than the later arguments, then walks the rest
// with the same position. The starter checks the name, redirects and maps it to a host file, and
// passes that file and the split words to Process::spawn. Problems found before the start come
// back as an error with a detail text.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> arguments;
  std::size_t at = 0;
  while (at < line.size() && is_blank(line[at])) ++at;
  if (at == line.size()) return arguments;

  // The program name takes no escapes: Windows paths end in backslashes.
  std::string program;
  if (line[at] == '"') {
    // Without a closing quote the name takes the rest of the line. With one, text up to the next
    // blank is still joined on, so "C:\a b"c gives C:\a bc.
    std::size_t close = line.find('"', at + 1);
    std::size_t end = close == std::string_view::npos ? line.size() : close;
    program = std::string(line.substr(at + 1, end - at - 1));
    at = close == std::string_view::npos ? line.size() : close + 1;
  }
  while (at < line.size() && !is_blank(line[at])) program += line[at++];
  arguments.push_back(std::move(program));

  for (;;) {
    while (at < line.size() && is_blank(line[at])) ++at;
    if (at == line.size()) break;
    std::string argument;
    bool quoted = false;
    while (at < line.size() && (quoted || !is_blank(line[at]))) {
      char c = line[at];
      if (c == '\\') {
        std::size_t backslashes = 0;
        while (at < line.size() && line[at] == '\\') {
          ++backslashes;
          ++at;
        }
        // Three backslashes before a quote give one backslash and a literal quote. Two give one
        // backslash, and the quote stays unread so that the next pass toggles quoting.
        if (at < line.size() && line[at] == '"') {
          argument.append(backslashes / 2, '\\');
          if (backslashes % 2 == 1) {
            argument += '"';
            ++at;
          }
        } else {
          argument.append(backslashes, '\\');
        }
      } else if (c == '"') {
        if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
          argument += '"';
          at += 2;
        } else {
          quoted = !quoted;
          ++at;
        }
      } else {
        argument += c;
        ++at;
      }
    }
    // Pushed even when empty, so a bare "" becomes an empty argument.
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

SpawnResult spawn_command_line(std::string_view command_line, SpawnOptions options, Bitness starter) {
  std::vector<std::string> arguments = split_command_line(command_line);
  SpawnResult result;
  if (arguments.empty() || arguments[0].empty()) {
    result.error = kErrorFileNotFound;
    result.detail = "empty command line";
    return result;
  }
  std::string program = arguments[0];
  std::size_t name_start = program.find_last_of("\\/");
  name_start = name_start == std::string::npos ? 0 : name_start + 1;
  // Only the last path part is searched for a dot, so C:\my.dir\tool still becomes
  // C:\my.dir\tool.exe.
  if (program.find('.', name_start) == std::string::npos) program += ".exe";
  if (program.size() < 3 || program[1] != ':' || (program[2] != '\\' && program[2] != '/')) {
    result.error = kErrorFileNotFound;
    result.detail = "'" + arguments[0] + "' is not a full path";
    return result;
  }
  MappedPath mapped = map_windows_path(wow64_redirect(program, starter));
  if (!mapped) {
    result.error = mapped.error();
    result.detail = mapped.message();
    return result;
  }
  std::error_code error;
  if (!std::filesystem::is_regular_file(mapped.host(), error)) {
    result.error = kErrorFileNotFound;
    result.detail = "program '" + program + "' not found";
    return result;
  }
  options.program = mapped.host();
  // The added extension went into program only, so the child's argv[0] is the name as it was
  // written.
  options.arguments = std::move(arguments);
  return Process::spawn(options);
}

}  // namespace platform
