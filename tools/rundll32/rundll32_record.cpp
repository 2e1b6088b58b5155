// The rundll32 stand-in's record.
#include "tools/rundll32/rundll32_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

namespace tools {

namespace {

// Keeps a log with one line per start: the working folder, then the arguments, each quoted and set
// apart by one space. Appending formats a start into such a line and reading parses it back, so
// the escapes written here and those undone in read_quoted must change together. A newline inside
// a field becomes a backslash and an n, which keeps each record on one line for getline.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  out += '"';
}

// Reads one quoted field at `pos`; false when there is none.
bool read_quoted(std::string_view line, std::size_t& pos, std::string& out) {
  if (pos >= line.size() || line[pos] != '"') return false;
  out.clear();
  for (++pos; pos < line.size(); ++pos) {
    char c = line[pos];
    if (c == '"') {
      // Leaves `pos` just past the closing quote, where the parser expects a space or the end of
      // the line.
      ++pos;
      return true;
    }
    if (c == '\\') {
      if (++pos >= line.size()) return false;
      c = line[pos] == 'n' ? '\n' : line[pos];
    }
    out += c;
  }
  return false;
}

}  // namespace

std::filesystem::path rundll32_record_path(const platform::MachineRoot& root) {
  return root.directory() / "records" / "rundll32.log";
}

std::string format_rundll32_start(const Rundll32Start& start) {
  std::string line;
  append_quoted(line, start.working_folder);
  for (const std::string& argument : start.arguments) {
    line += ' ';
    append_quoted(line, argument);
  }
  return line;
}

std::optional<Rundll32Start> parse_rundll32_start(std::string_view line) {
  Rundll32Start start;
  std::size_t pos = 0;
  if (!read_quoted(line, pos, start.working_folder)) return std::nullopt;
  // A trailing space rejects the line, since a quoted field must follow each space.
  while (pos < line.size()) {
    if (line[pos] != ' ') return std::nullopt;
    ++pos;
    std::string argument;
    if (!read_quoted(line, pos, argument)) return std::nullopt;
    start.arguments.push_back(std::move(argument));
  }
  return start;
}

bool append_rundll32_start(const platform::MachineRoot& root, const Rundll32Start& start) {
  std::filesystem::path path = rundll32_record_path(root);
  std::error_code error;
  // The error is not checked here: without the folder, the open below fails and gives false.
  std::filesystem::create_directories(path.parent_path(), error);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string line = format_rundll32_start(start) + "\n";
  // One write with O_APPEND puts the line at the file's current end, so processes recording at
  // once do not overwrite each other.
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return written;
}

std::vector<Rundll32Start> read_rundll32_starts(const platform::MachineRoot& root) {
  std::vector<Rundll32Start> starts;
  std::ifstream file(rundll32_record_path(root));
  for (std::string line; std::getline(file, line);) {
    // Lines that do not parse are skipped, and a missing file gives an empty list.
    if (std::optional<Rundll32Start> start = parse_rundll32_start(line)) starts.push_back(std::move(*start));
  }
  return starts;
}

}  // namespace tools
