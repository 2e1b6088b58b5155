// Checking and numbering the output folder before a scan.
#include "tools/main_job/output_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <utility>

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

// Whether the file `name` in `folder` is a page of an earlier job: this
// user's own regular file, and not empty. An empty file or one another
// program or user put at a page's name is no page, and the numbering does
// not go on after it.
bool IsPage(int folder, const std::string& name) {
  struct stat found{};
  return ::fstatat(folder, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(found.st_mode) &&
         found.st_uid == ::geteuid() && found.st_size > 0;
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
  std::string unusable;
  plan.folder = PageFolder::Open(options.output, true, &unusable, &plan.made);
  if (!plan.folder) {
    platform::remove_made_folders(plan.made);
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
  // Numbers whose names anything holds, pages or not.
  std::set<std::uint32_t> taken;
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
      if (!number) continue;
      taken.insert(*number);
      if ((!last || *number > *last) && IsPage(plan.folder->fd(), name)) {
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
  if (last && *last >= options.first_number) {
    if (options.first_number_given) {
      plan.refused = Failure{kExitUsage, folder + " holds pages of an earlier job up to " + last_name +
                                             ": give a --batch-start after it, another --output, or --overwrite"};
      return plan;
    }
    plan.first_number = *last + 1;
    plan.note = folder + " holds pages of an earlier job up to " + last_name;
  }
  // Names other files hold right where the pages begin are passed over; a
  // number asked for is kept (its claim names what holds it).
  if (!options.first_number_given) {
    while (plan.first_number != 0 && taken.count(plan.first_number) != 0) ++plan.first_number;
  }
  if (plan.first_number == 0) {
    plan.refused = Failure{kExitUsage, folder + " holds a page of the last number there is: give another --output"};
    return plan;
  }
  if (plan.first_number != options.first_number) {
    if (plan.note.empty()) plan.note = folder + " holds files at the first pages' names that are no pages of this user's";
    plan.note += ": this job's pages begin at " + std::to_string(plan.first_number);
  }
  return plan;
}

void RemoveUnusedOutput(OutputPlan& plan) { platform::remove_made_folders(plan.made); }

}  // namespace mainjob
