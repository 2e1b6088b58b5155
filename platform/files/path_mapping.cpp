// Windows path parsing and case-insensitive resolution onto drive_c/.
#include "platform/files/path_mapping.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/text/case_fold.h"
#include "platform/text/utf.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// Turns Windows paths on drive C: into host paths under the machine root's drive_c folder, turns
// host paths back, and creates folders. The Windows text is first parsed into a list of clean
// components without touching the disk, so normalising, mapping and folder creation refuse the
// same malformed input. Mapping then walks that list from drive_c downwards, taking the spelling
// found on disk and checking where each link leads. Nothing is cached between calls: a mapping
// describes the disk as it was during the walk.
constexpr std::size_t kMaxComponentBytes = 255;

struct ParsedPath {
  std::vector<std::string> components;
  bool trailing_separator = false;
};

struct ParseError {
  Win32Error error = kErrorSuccess;
  std::string reason;
};

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_reserved_char(unsigned char c) {
  if (c < 0x20) return true;
  switch (c) {
    case '<': case '>': case ':': case '"': case '|': case '?': case '*': case '\\': case '/':
      return true;
    default:
      return false;
  }
}

// Reason text for refusing one component, or empty when Windows accepts it.
std::string component_problem(std::string_view name) {
  if (name.size() > kMaxComponentBytes) return "a name longer than 255 bytes";
  for (unsigned char c : name) {
    if (is_reserved_char(c)) return "a character Windows does not allow in names";
  }
  return {};
}

// On failure the result is nullopt and `error` is filled in; on success `error` is left untouched,
// so callers pass in a fresh one. The checks run from the whole text to its parts: encoding,
// prefix, drive, then components.
std::optional<ParsedPath> parse_windows_path(std::string_view path, ParseError& error) {
  auto fail = [&error](Win32Error code, std::string reason) -> std::optional<ParsedPath> {
    error = {code, std::move(reason)};
    return std::nullopt;
  };
  if (path.find('\0') != std::string_view::npos) return fail(kErrorInvalidName, "it contains a NUL character");
  if (!is_valid_utf8(path)) return fail(kErrorInvalidName, "it is not valid UTF-8");
  if (path.empty()) return fail(kErrorBadPathname, "it is empty");

  // "\\?\C:\..." is the long-path form of "C:\..."; any other "\\" start is
  // a UNC or device path, which this machine has none of.
  if (path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) && path[2] == '?' && is_separator(path[3])) {
    // Only the prefix goes, so "\\?\C:\a" continues as "C:\a" through the drive checks below.
    // "\\?\UNC\server" would continue as "UNC\server" and is caught here, to be reported as a
    // network path rather than a relative one.
    path.remove_prefix(4);
    if (path.size() >= 4 && iequals(path.substr(0, 3), "UNC") && is_separator(path[3])) {
      return fail(kErrorBadNetPath, "it is a network (UNC) path");
    }
  } else if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    if (path.size() >= 3 && (path[2] == '.' || path[2] == '?')) return fail(kErrorBadPathname, "it is a device path");
    return fail(kErrorBadNetPath, "it is a network (UNC) path");
  }

  if (path.size() < 2 || path[1] != ':' || !((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return fail(kErrorBadPathname, "it is not an absolute path on drive C:");
  }
  if (path[0] != 'C' && path[0] != 'c') return fail(kErrorInvalidDrive, "the machine has only drive C:");
  // "C:" and "C:a" depend on a current folder, which a mapping has no notion of; only "C:\" or
  // "C:/" anchors the path.
  if (path.size() == 2 || !is_separator(path[2])) {
    return fail(kErrorBadPathname, "it is relative to the current folder of drive C:");
  }
  path.remove_prefix(3);

  ParsedPath parsed;
  parsed.trailing_separator = !path.empty() && is_separator(path.back());
  std::size_t pos = 0;
  // The bound includes path.size(), where substr() still gives an empty piece. For "a\b" the
  // pieces start at 0 and 2, and pos ends at 4; for "a\" the last piece is empty and is skipped.
  while (pos <= path.size()) {
    std::size_t end = pos;
    while (end < path.size() && !is_separator(path[end])) ++end;
    std::string_view piece = path.substr(pos, end - pos);
    pos = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (parsed.components.empty()) return fail(kErrorBadPathname, "\"..\" would leave C:\\");
      // ".." is applied to the text alone, before links are looked at: "C:\a\..\b" becomes "C:\b"
      // whether or not "a" exists or is a link.
      parsed.components.pop_back();
      continue;
    }
    // Windows drops trailing dots and blanks of a name ("Log. " is "Log").
    while (!piece.empty() && (piece.back() == '.' || piece.back() == ' ')) piece.remove_suffix(1);
    // "." and ".." were handled above, so this meets names such as "...", which trimming leaves
    // empty. Letting one through would add an empty component.
    if (piece.empty()) return fail(kErrorInvalidName, "a name consists only of dots or blanks");
    // The check comes after trimming, so dropped dots and blanks do not count towards the 255
    // bytes.
    if (std::string problem = component_problem(piece); !problem.empty()) {
      return fail(piece.size() > kMaxComponentBytes ? kErrorFilenameExcedRange : kErrorInvalidName,
                  "it contains " + problem);
    }
    parsed.components.emplace_back(piece);
  }
  // "C:\" and "C:\a\.." both end with no components and count as having a trailing separator,
  // since the root is written with one.
  if (parsed.components.empty()) parsed.trailing_separator = true;
  return parsed;
}

// Control bytes are written as hex, a line feed as \x0a, so a refused path cannot break up the
// message that quotes it.
std::string quoted_for_message(std::string_view path) {
  std::string text = "\"";
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20) {
      text += "\\x";
      static constexpr char kHex[] = "0123456789abcdef";
      text += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
      text += kHex[static_cast<unsigned char>(c) & 0xF];
    } else {
      text += c;
    }
  }
  return text + "\"";
}

// Compares whole components of the text and follows no links, so both paths must be in the same
// form. With base "/m/drive_c", "/m/drive_c2" gives "../drive_c2" and is outside, while the base
// itself gives "." and is within.
bool is_within(const fs::path& path, const fs::path& base) {
  fs::path relative = path.lexically_relative(base);
  return !relative.empty() && *relative.begin() != "..";
}

// The name of an entry of `directory` that matches `name` without regard to
// case: the exact spelling first, else the smallest matching name so that
// every process picks the same one. Empty when there is none.
std::string find_entry(const fs::path& directory, const std::string& name) {
  struct stat info;
  // lstat() also finds a link whose target is missing, so such a link is still checked by the
  // mapping. An exact match saves reading the whole folder.
  if (::lstat((directory / name).c_str(), &info) == 0) return name;
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec) return {};
  const std::string folded = fold_case(name);
  std::string best;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string candidate = it->path().filename().string();
    if (fold_case(candidate) == folded && (best.empty() || candidate < best)) best = std::move(candidate);
  }
  return best;
}

// Where a link finally leads, following dangling links too (weakly_canonical
// stops at a link whose target is missing). nullopt for a loop.
std::optional<fs::path> link_target(fs::path path) {
  std::error_code ec;
  // The bound ends chains of links that never settle; they come out as nullopt, which the mapping
  // refuses.
  for (int hops = 0; hops < 40; ++hops) {
    path = fs::weakly_canonical(path, ec);
    if (ec) return std::nullopt;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return std::nullopt;
    // A relative target counts from the folder holding the link, not from the process's current
    // folder. Any ".." in it is resolved by weakly_canonical() on the next round.
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return std::nullopt;
}

}  // namespace

const fs::path& MappedPath::value() const {
  if (!ok()) throw PathMappingError(error_, message_);
  return host_;
}

MappedPath map_windows_path(std::string_view windows_path, const MachineRoot& root) {
  ParseError error;
  std::optional<ParsedPath> parsed = parse_windows_path(windows_path, error);
  if (!parsed) {
    return MappedPath::failure(error.error, "Windows path " + quoted_for_message(windows_path) + " refused: " +
                                                error.reason + " (" + describe_win32_error(error.error) + ")");
  }

  const fs::path drive_c = root.drive_c();
  std::error_code ec;
  // link_target() gives canonical paths, so the base they are compared with must be canonical too;
  // otherwise a root reached through a link would make its inner links look as if they led
  // outside.
  const fs::path canonical_base = fs::weakly_canonical(drive_c, ec);
  fs::path current = drive_c;
  bool existing = fs::is_directory(drive_c, ec);
  // With a folder "Log" on disk, "c:\LOG\New\x" takes "Log" from the disk, finds no "New", and
  // from there on uses the given names without further lookups: drive_c/Log/New/x.
  for (const std::string& component : parsed->components) {
    std::string name = existing ? find_entry(current, component) : std::string{};
    if (name.empty()) {
      existing = false;
      name = component;
    }
    current /= name;
    if (!existing) continue;
    fs::file_status status = fs::symlink_status(current, ec);
    if (fs::is_symlink(status)) {
      std::optional<fs::path> target = link_target(current);
      // A missing target is judged as well, because creating a file through a dangling link would
      // make it at the target.
      if (!target || !is_within(*target, canonical_base)) {
        return MappedPath::failure(kErrorAccessDenied, "Windows path " + quoted_for_message(windows_path) +
                                                           " refused: " + current.string() +
                                                           " is a link leading out of drive C: (" +
                                                           describe_win32_error(kErrorAccessDenied) + ")");
      }
      // The link's own status is replaced by that of its target, so the walk goes on below a link
      // to a folder. `current` keeps the link's name, so a caller that deletes or renames the
      // result acts on the link.
      status = fs::status(current, ec);
    }
    if (!fs::is_directory(status)) existing = false;  // nothing can lie below a file
  }
  return MappedPath::success(current);
}

MappedPath map_windows_path(std::string_view windows_path) {
  return map_windows_path(windows_path, MachineRoot::current());
}

std::optional<std::string> host_to_windows_path(const fs::path& host, const MachineRoot& root) {
  std::error_code ec;
  const fs::path base = root.drive_c();
  fs::path path = fs::absolute(host, ec).lexically_normal();
  if (ec) return std::nullopt;
  // The plain text comparison comes first, so a link inside drive_c keeps its own name in the
  // result instead of turning into its target's.
  if (!is_within(path, base)) {
    // The caller may have named the file through a link or another spelling
    // of the root's folder.
    fs::path canonical_path = fs::weakly_canonical(path, ec);
    if (ec) return std::nullopt;
    fs::path canonical_base = fs::weakly_canonical(base, ec);
    if (ec || !is_within(canonical_path, canonical_base)) return std::nullopt;
    path = canonical_path.lexically_relative(canonical_base);
  } else {
    path = path.lexically_relative(base);
  }
  std::string windows = "C:\\";
  bool first = true;
  for (const fs::path& part : path) {
    std::string name = part.string();
    // The root itself arrives as ".", which adds nothing and leaves "C:\".
    if (name.empty() || name == ".") continue;
    if (!is_valid_utf8(name) || !component_problem(name).empty()) return std::nullopt;
    if (!first) windows += '\\';
    windows += name;
    first = false;
  }
  return windows;
}

std::optional<std::string> normalize_windows_path(std::string_view windows_path, Win32Error* error) {
  ParseError parse_error;
  std::optional<ParsedPath> parsed = parse_windows_path(windows_path, parse_error);
  // Written on success too, as kErrorSuccess, so a caller's earlier value does not linger.
  if (error != nullptr) *error = parse_error.error;
  if (!parsed) return std::nullopt;
  std::string text = "C:\\";
  for (std::size_t i = 0; i < parsed->components.size(); ++i) {
    if (i > 0) text += '\\';
    text += parsed->components[i];
  }
  // The root already ends in a backslash, so without the second condition "C:\" would become
  // "C:\\".
  if (parsed->trailing_separator && !parsed->components.empty()) text += '\\';
  return text;
}

Win32Error create_windows_directories(std::string_view windows_path, const MachineRoot& root) {
  MappedPath mapped = map_windows_path(windows_path, root);
  if (!mapped) return mapped.error();
  std::error_code ec;
  if (!fs::is_directory(root.drive_c(), ec)) {
    try {
      root.prepare();
    } catch (const std::exception&) {
      return kErrorAccessDenied;
    }
  }
  const fs::path relative = mapped.host().lexically_relative(root.drive_c());
  fs::path current = root.drive_c();
  // Counts the parts still to come, so that a file in the way can be reported by its position. For
  // "C:\a\b", a file at "a" is met with one part left and gives kErrorPathNotFound; a file at "b"
  // is met with none left and gives kErrorAlreadyExists.
  std::size_t remaining = static_cast<std::size_t>(std::distance(relative.begin(), relative.end()));
  for (const fs::path& part : relative) {
    --remaining;
    if (part.empty() || part == ".") continue;
    current /= part;
    // Creating first and looking afterwards lets two processes make the same folder at once: the
    // slower one gets EEXIST, finds a folder and goes on. The umask can only take bits away from
    // this mode.
    if (::mkdir(current.c_str(), kHostDirectoryMode) == 0) continue;
    const int mkdir_errno = errno;
    if (mkdir_errno == EEXIST) {
      if (fs::is_directory(current, ec)) continue;
      return remaining == 0 ? kErrorAlreadyExists : kErrorPathNotFound;
    }
    if (mkdir_errno == ENOTDIR || mkdir_errno == ENOENT) return kErrorPathNotFound;
    if (mkdir_errno == ENAMETOOLONG) return kErrorFilenameExcedRange;
    return kErrorAccessDenied;
  }
  return kErrorSuccess;
}

Win32Error create_windows_directories(std::string_view windows_path) {
  return create_windows_directories(windows_path, MachineRoot::current());
}

}  // namespace platform
