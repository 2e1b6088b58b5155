// Test helpers: install the emitter stand-in and a diagnostics configuration
// into a test's machine root, and read the log lines back.
#include "framework/diagnostics/testing/diag_test_setup.h"

#include <fstream>
#include <sstream>

#include "framework/diagnostics/diag_paths.h"
#include "framework/diagnostics/log_line_format.h"

namespace framework::diagnostics::testing {

// The path is a macro that has to be defined when this file is compiled.
std::filesystem::path BuiltEmitterFile() { return DUNE9X_DIAG_EMITTER_FILE; }

// The returned configuration exists only in memory. A server sees it after the caller has added
// levels and passed it to SaveConfig.
DiagConfig InstallEmitter(const platform::MachineRoot& root) {
  const std::filesystem::path folder = DiagDirectory(root) / "emitter";
  std::filesystem::create_directories(folder);
  const std::filesystem::path target = folder / BuiltEmitterFile().filename();
  // Overwriting lets a test install the emitter repeatedly into the same root.
  std::filesystem::copy_file(BuiltEmitterFile(), target, std::filesystem::copy_options::overwrite_existing);
  // Replaces the copied mode with 0750: full access for the owner, read and execute for the group.
  std::filesystem::permissions(target, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
  DiagConfig config;
  // Stored relative to the root because GetEmitterPath joins relative entries to it, for example
  // "diagnostics/emitter/e.so".
  config.emitter = std::filesystem::relative(target, root.directory()).string();
  return config;
}

void SaveConfig(const platform::MachineRoot& root, const DiagConfig& config) { config.Save(DiagConfigPath(root)); }

// A log file that does not exist reads as empty text and gives no lines, so a test can check that
// nothing was logged.
std::vector<LogLine> ReadLog(const platform::MachineRoot& root, const std::string& company,
                             const std::string& application) {
  std::ifstream in(DiagLogPath(root, company, application), std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  std::vector<LogLine> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    LogLine line;
    // Without a newline the rest of the file is one unfinished line, and nothing can follow it.
    if (end == std::string::npos) {
      line.source = "<broken>";
      line.message = text.substr(start);
      lines.push_back(line);
      break;
    }
    std::vector<std::string> fields;
    std::istringstream row(text.substr(start, end - start));
    std::string field;
    while (std::getline(row, field, '\t')) fields.push_back(field);
    // getline yields no field after a final tab, so a line with an empty message would count five
    // fields instead of six. The missing empty one is added here.
    if (end > start && text[end - 1] == '\t') fields.emplace_back();
    if (fields.size() != 6) {
      line.source = "<broken>";
      line.message = text.substr(start, end - start);
    } else {
      line.level = static_cast<std::uint32_t>(std::stoul(fields[1]));
      line.process_id = static_cast<std::uint32_t>(std::stoul(fields[2]));
      line.thread_id = static_cast<std::uint32_t>(std::stoul(fields[3]));
      // Unescaping comes after the split: a tab inside a logged text is stored as an escape, and
      // decoding it earlier would create an extra field.
      line.timestamp = UnescapeField(fields[0]);
      line.source = UnescapeField(fields[4]);
      line.message = UnescapeField(fields[5]);
    }
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace framework::diagnostics::testing
