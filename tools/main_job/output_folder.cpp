// Checking and numbering the output folder before a scan.
#include "tools/main_job/output_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include <filesystem>
#include <system_error>

namespace mainjob {

namespace {

// Matches `name` against `pattern` from their starts; the number found.
bool Match(std::string_view pattern, std::string_view name, std::optional<std::uint32_t>& number) {
  std::size_t j = 0;
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern[i] != '%') {
      if (j >= name.size() || name[j] != pattern[i]) return false;
      ++i;
      ++j;
      continue;
    }
    const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (next == '%') {
      if (j >= name.size() || name[j] != '%') return false;
      i += 2;
      ++j;
    } else if (next == 's') {
      const std::string_view rest = name.substr(j);
      if (rest.starts_with("front")) {
        j += 5;
      } else if (rest.starts_with("back")) {
        j += 4;
      } else {
        return false;
      }
      i += 2;
    } else {
      // %d, %Nd, %0Nd: padding, then digits.
      while (i < pattern.size() && pattern[i] != 'd') ++i;
      ++i;
      while (j < name.size() && name[j] == ' ') ++j;
      std::uint64_t value = 0;
      std::size_t digits = 0;
      for (; j < name.size() && name[j] >= '0' && name[j] <= '9' && digits < 10; ++j, ++digits) {
        value = value * 10 + static_cast<std::uint64_t>(name[j] - '0');
      }
      if (digits == 0 || value > 0xFFFFFFFFu) return false;
      number = static_cast<std::uint32_t>(value);
    }
  }
  return j == name.size() && number.has_value();
}

}  // namespace

std::optional<std::uint32_t> BatchNumberOf(std::string_view pattern, std::string_view name) {
  std::optional<std::uint32_t> number;
  if (Match(pattern, name, number)) return number;
  // Without %s a rear side's name has "-back" before its extension.
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = name.substr(0, dot == std::string_view::npos ? name.size() : dot);
  if (!stem.ends_with("-back")) return std::nullopt;
  std::string front(stem.substr(0, stem.size() - 5));
  if (dot != std::string_view::npos) front += name.substr(dot);
  number.reset();
  if (Match(pattern, front, number)) return number;
  return std::nullopt;
}

namespace {

// The folder as an absolute path without a trailing separator.
std::filesystem::path FolderPath(const std::filesystem::path& folder, std::error_code& error) {
  std::filesystem::path path = std::filesystem::absolute(folder, error).lexically_normal();
  if (path.filename().empty() && path.has_parent_path()) path = path.parent_path();
  return path;
}

}  // namespace

std::string RemovedClaimsNote(std::string_view pattern, const std::vector<std::string>& removed) {
  // Each page's sides, in page order.
  std::map<std::uint32_t, std::pair<bool, bool>> pages;
  for (const std::string& name : removed) {
    const std::optional<std::uint32_t> number = BatchNumberOf(pattern, name);
    if (!number) continue;
    auto& [front, back] = pages[*number];
    if (name == BatchName(pattern, *number, "back")) {
      back = true;
    } else {
      front = true;
    }
  }
  if (pages.empty()) return {};
  std::string said = pages.size() == 1 ? "page " : "pages ";
  std::size_t index = 0;
  for (const auto& [number, sides] : pages) {
    if (index > 0) said += index + 1 == pages.size() ? " and " : ", ";
    ++index;
    const auto [front, back] = sides;
    said += std::to_string(number) + (front && back ? " (front and back)" : back ? " (back)" : " (front)");
  }
  return said + " of an earlier job that ended before writing them " + (pages.size() == 1 ? "was" : "were") +
         " removed";
}

OutputPlan PrepareOutput(const ScanOptions& options) {
  OutputPlan plan;
  plan.first_number = options.first_number;
  const std::string folder = options.output.string();
  std::error_code error;
  // The folders about to be made, outermost last.
  for (std::filesystem::path at = FolderPath(options.output, error); !error && !at.empty(); at = at.parent_path()) {
    // Not there is what is looked for here, no error.
    if (std::filesystem::symlink_status(at, error).type() != std::filesystem::file_type::not_found) break;
    error.clear();
    plan.made = at;
    if (at == at.parent_path()) break;
  }
  error.clear();
  std::filesystem::create_directories(options.output, error);
  if (error) {
    plan.made.clear();
    plan.refused = Failure{kExitFailure, "cannot make the output folder " + folder + ": " + error.message()};
    return plan;
  }
  std::string unusable;
  plan.folder = PageFolder::Open(options.output, false, &unusable);
  if (!plan.folder) {
    plan.refused = Failure{kExitFailure, unusable};
    return plan;
  }
  // What killed jobs left (their claims' .part files) goes, and is said; a
  // living job's stays.
  plan.removed = RemovedClaimsNote(
      options.batch, plan.folder->RemoveDeadClaims(
                         [&options](std::string_view page) { return BatchNumberOf(options.batch, page).has_value(); }));
  if (options.overwrite) return plan;
  std::optional<std::uint32_t> last;
  std::string last_name;
  // Read by the handle: the folder the pages will go to, whatever its path names meanwhile.
  const int listed = ::openat(plan.folder->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
  if (dir == nullptr) {
    if (listed >= 0) ::close(listed);
    error = std::error_code(errno, std::generic_category());
  } else {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      const std::optional<std::uint32_t> number = BatchNumberOf(options.batch, name);
      if (number && (!last || *number > *last)) {
        last = number;
        last_name = name;
      }
    }
    ::closedir(dir);
  }
  if (error) {
    plan.refused = Failure{kExitFailure, "cannot read the output folder " + folder + ": " + error.message()};
    return plan;
  }
  if (!last || *last < options.first_number) return plan;
  if (options.first_number_given) {
    plan.refused = Failure{kExitUsage, folder + " holds pages of an earlier job up to " + last_name +
                                           ": give a --batch-start after it, another --output, or --overwrite"};
    return plan;
  }
  if (*last == 0xFFFFFFFFu) {
    plan.refused = Failure{kExitUsage, folder + " holds a page of the last number there is: give another --output"};
    return plan;
  }
  plan.first_number = *last + 1;
  plan.note = folder + " holds pages of an earlier job up to " + last_name + ": this job's pages begin at " +
              std::to_string(plan.first_number);
  return plan;
}

void RemoveUnusedOutput(const ScanOptions& options, const OutputPlan& plan) {
  if (plan.made.empty()) return;
  std::error_code error;
  // Innermost first; a folder that holds anything stays, and so do those around it.
  for (std::filesystem::path at = FolderPath(options.output, error); !error; at = at.parent_path()) {
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(at, error)) ||
        !std::filesystem::is_empty(at, error) || !std::filesystem::remove(at, error)) {
      return;
    }
    if (at == plan.made || at == at.parent_path()) return;
  }
}

}  // namespace mainjob
