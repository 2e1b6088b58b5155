// Reading and writing the diagnostics configuration file.
#include "framework/diagnostics/diag_config_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace framework::diagnostics {
namespace {

constexpr const char* kServerSection = "Server";
constexpr const char* kApplicationPrefix = "Application ";

// Stripping '\r' as well lets files with CRLF line ends parse like those with LF. A text of blanks
// only becomes empty.
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so "0x10" is 16 and "010" is 8.
// The whole text must be a number that fits 32 bits.
std::optional<std::uint32_t> ParseLevel(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // strtoull sets errno on overflow but does not clear it on success, so an old value must be
  // reset first.
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  // strtoull accepts a minus sign and wraps the result: "-18446744073709551615" would come back as
  // 1 and pass the range test, hence the separate check for '-'.
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull || text[0] == '-') return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<std::uint32_t> DiagAppConfig::LevelOf(const std::string& feature) const {
  for (const auto& [name, level] : features) {
    if (name == feature) return level;
  }
  return std::nullopt;
}

// "*" is stored as the default level and never enters the feature list. An existing feature is
// updated where it stands, so file order survives a change; a repeated key in a file therefore
// keeps its first position and its last value.
void DiagConfig::SetLevel(const std::string& application, const std::string& feature, std::uint32_t level) {
  DiagAppConfig& app = applications[application];
  if (feature == "*") {
    app.default_level = level;
    return;
  }
  for (auto& entry : app.features) {
    if (entry.first == feature) {
      entry.second = level;
      return;
    }
  }
  app.features.emplace_back(feature, level);
}

// Applications and failing calls come out in sorted order and features in their stored order, so
// equal configurations give equal text. Parse reads this form back.
std::string DiagConfig::Serialize() const {
  std::ostringstream out;
  out << "[" << kServerSection << "]\n";
  if (!emitter.empty()) out << "Emitter=" << emitter << "\n";
  if (!failing_calls.empty()) {
    out << "Fail=";
    bool first = true;
    for (const auto& call : failing_calls) {
      out << (first ? "" : ",") << call;
      first = false;
    }
    out << "\n";
  }
  for (const auto& [name, app] : applications) {
    out << "\n[" << kApplicationPrefix << name << "]\n";
    // Written even when it is 0, so the default is explicit in the file for each application.
    out << "*=" << app.default_level << "\n";
    for (const auto& [feature, level] : app.features) out << feature << "=" << level << "\n";
  }
  return out.str();
}

// A single pass that remembers the current section. Lines it cannot use are skipped rather than
// reported, so parsing has no failure result of its own.
DiagConfig DiagConfig::Parse(const std::string& text) {
  DiagConfig config;
  std::istringstream in(text);
  std::string line;
  enum class Section { kNone, kServer, kApplication } section = Section::kNone;
  std::string application;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    // One character cannot be both brackets, so the line has at least two and the length passed to
    // substr cannot wrap. "[]" gives an empty name and falls through to kNone.
    if (line.front() == '[' && line.back() == ']') {
      const std::string name = Trim(line.substr(1, line.size() - 2));
      if (name == kServerSection) {
        section = Section::kServer;
      } else if (name.rfind(kApplicationPrefix, 0) == 0 && name.size() > std::string(kApplicationPrefix).size()) {
        section = Section::kApplication;
        application = Trim(name.substr(std::string(kApplicationPrefix).size()));
        // Creates the entry even if no level follows, so an empty section still makes the
        // application known with default level 0. A repeated section adds to the same entry.
        config.applications[application];
      } else {
        // Keys below an unknown heading are dropped instead of being credited to the section
        // before it.
        section = Section::kNone;
      }
      continue;
    }
    // Splitting at the first '=' leaves later ones in the value: "Emitter=a=b" gives "a=b".
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, equals));
    const std::string value = Trim(line.substr(equals + 1));
    if (section == Section::kServer) {
      if (key == "Emitter") {
        config.emitter = value;
      } else if (key == "Fail") {
        std::istringstream calls(value);
        std::string call;
        while (std::getline(calls, call, ',')) {
          call = Trim(call);
          // Several Fail lines add up, while a later Emitter line replaces an earlier one. Empty
          // items, as in "Item,,Count", are skipped.
          if (!call.empty()) config.failing_calls.insert(call);
        }
      }
    } else if (section == Section::kApplication && !key.empty()) {
      // A level that is not a number is ignored rather than read as 0.
      if (const auto level = ParseLevel(value)) config.SetLevel(application, key, *level);
    }
  }
  return config;
}

// An empty file that opens is not a failure: it gives a configuration without applications.
std::optional<DiagConfig> DiagConfig::Load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return Parse(text.str());
}

void DiagConfig::Save(const std::filesystem::path& file) const {
  std::filesystem::create_directories(file.parent_path());
  // Kept in the target's own folder, because rename replaces a file atomically only within one
  // file system.
  const std::filesystem::path temporary = file.string() + ".new";
  const std::string text = Serialize();
  // O_TRUNC discards what an earlier unfinished save may have left, and O_NOFOLLOW makes the open
  // fail if the temporary name is a symbolic link.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + temporary.string());
  std::size_t written = 0;
  // write may take only part of the text, so the loop continues from the bytes already written.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno before the exception is built.
      const int error = errno;
      ::close(fd);
      throw std::system_error(error, std::generic_category(), "write " + temporary.string());
    }
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // The step that makes the new text visible; for the server's folder watch it arrives as a move
  // to the configuration file's name.
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    throw std::system_error(errno, std::generic_category(), "rename " + file.string());
  }
}

}  // namespace framework::diagnostics
