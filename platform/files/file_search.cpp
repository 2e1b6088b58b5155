// Folder listings with Windows wildcards.
#include "platform/files/file_search.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "platform/files/file_attributes.h"
#include "platform/files/path_mapping.h"
#include "platform/text/case_fold.h"
#include "platform/text/last_error.h"
#include "platform/text/utf.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// A search is a snapshot: first splits the pattern into folder and name part, reads the whole
// folder, keeps the entries that match_wildcard accepts and sorts them, and next only steps
// through that list. Changes to the folder after first are therefore not seen. Matching folds the
// case of both sides, turns them into code points and runs glob over them. Both calls report
// through done, which also sets the thread's last error.
Win32Error done(Win32Error error) {
  set_last_error(error);
  return error;
}

// Code points of a folded name, so "?" stands for one character.
std::u32string code_points(std::string_view utf8) {
  // Relies on decode_utf8 to move `pos` past each character it decodes; only a stray byte is
  // stepped over by hand.
  std::u32string points;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    std::optional<char32_t> point = decode_utf8(utf8, pos);
    if (!point) {
      // Code points end at 0x10FFFF, so the added bit keeps stray bytes apart from real
      // characters: 0xE9 becomes 0x1100E9.
      points.push_back(static_cast<unsigned char>(utf8[pos]) | 0x110000);  // stray byte: matches only itself
      ++pos;
    } else {
      points.push_back(*point);
    }
  }
  return points;
}

// Matches without recursion by remembering only the latest star. On a mismatch that star takes one
// more character and matching resumes behind it. For "*ab" and "aab", the star first takes
// nothing, "a" matches, "b" fails against the second "a"; the star then takes the first "a" and
// "ab" matches the rest.
bool glob(std::u32string_view pattern, std::u32string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::u32string_view::npos;
  std::size_t resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      resume = n;
    } else if (star != std::u32string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  // The name is used up, and stars left over match nothing, so the pattern must be at its end too.
  return p == pattern.size();
}

FindData entry_data(const fs::path& host, std::string name) {
  FindData data;
  data.name = std::move(name);
  data.attributes = host_file_attributes(host);
  struct stat info;
  // lstat keeps links out, so folders, links and special files report size 0.
  if ((data.attributes & kFileAttributeDirectory) == 0 && ::lstat(host.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    data.size = static_cast<std::uint64_t>(info.st_size);
  }
  return data;
}

// Host names may hold characters that a Windows path can't spell, such as "a:b"; first leaves
// those entries out of the listing.
bool has_windows_spelling(std::string_view name) {
  return is_valid_utf8(name) && name.find_first_of("\\:*?\"<>|") == std::string_view::npos;
}

}  // namespace

bool matches_wildcard(std::string_view pattern, std::string_view name) {
  // Must come before glob, which would want a real dot for "*.*" and so miss "README".
  if (pattern == "*.*" || pattern == "*") return true;
  return glob(code_points(fold_case(pattern)), code_points(fold_case(name)));
}

Win32Error FileSearch::first(std::string_view windows_pattern, FileSearch& search, FindData& data) {
  // Clears an earlier search at once, so after a failure next finds an empty list.
  search = FileSearch();
  const std::size_t cut = windows_pattern.find_last_of("\\/");
  if (cut == std::string_view::npos) return done(kErrorInvalidName);
  // The separator stays with the folder: "C:\a.txt" gives "C:\" and "a.txt", and the root is not
  // cut down to "C:".
  std::string_view folder = windows_pattern.substr(0, cut + 1);
  std::string_view pattern = windows_pattern.substr(cut + 1);
  if (pattern.empty()) return done(kErrorFileNotFound);
  for (char c : pattern) {
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("\\/:\"<>|").find(c) != std::string_view::npos) {
      return done(kErrorInvalidName);
    }
  }
  MappedPath mapped = map_windows_path(folder);
  if (!mapped) return done(mapped.error());
  std::error_code ec;
  if (!fs::is_directory(mapped.host(), ec)) return done(kErrorPathNotFound);

  // Comparing the paths is cheap and settles the plain case; equivalent then catches the root
  // reached by another spelling.
  const bool root = mapped.host() == MachineRoot::current().drive_c() ||
                    fs::equivalent(mapped.host(), MachineRoot::current().drive_c(), ec);
  if (!root) {
    // The dot entries must match the pattern as well, so "*.txt" lists neither. They go in before
    // the sorted names and are not sorted with them.
    for (const char* dot : {".", ".."}) {
      if (matches_wildcard(pattern, dot)) search.entries_.push_back(entry_data(mapped.host() / dot, dot));
    }
  }
  std::vector<FindData> found;
  fs::directory_iterator it(mapped.host(), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!has_windows_spelling(name) || !matches_wildcard(pattern, name)) continue;
    found.push_back(entry_data(it->path(), std::move(name)));
  }
  // Folded names put "a.txt" before "B.txt", where plain byte order would put the capital first.
  std::sort(found.begin(), found.end(), [](const FindData& a, const FindData& b) {
    return fold_case(a.name) < fold_case(b.name);
  });
  search.entries_.insert(search.entries_.end(), found.begin(), found.end());
  if (search.entries_.empty()) return done(kErrorFileNotFound);
  // Hands out entry 0 and leaves next_ at 1, where next goes on.
  data = search.entries_[search.next_++];
  return done(kErrorSuccess);
}

// At the end neither `data` nor the position changes, so further calls give the same answer.
Win32Error FileSearch::next(FindData& data) {
  if (next_ >= entries_.size()) return done(kErrorNoMoreFiles);
  data = entries_[next_++];
  return done(kErrorSuccess);
}

}  // namespace platform
