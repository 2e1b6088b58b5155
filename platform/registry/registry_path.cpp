// Key path validation and WOW64 redirection.
#include "platform/registry/registry_path.h"

#include <array>

#include "platform/text/case_fold.h"
#include "platform/text/utf.h"

namespace platform {

namespace {

// Checks key paths and value names and maps logical paths to the place where a view stores them.
// Text is validated first, since utf16_units() counts correctly only on valid UTF-8 and the length
// limits are in UTF-16 units. split_key_path() gives the components that redirect_for_view() later
// receives, behind any prefix a root adds. Redirection works on spelling alone and doesn't ask
// whether a key exists.
Win32Error check_name_text(std::string_view name, std::size_t max_units) {
  if (name.find('\0') != std::string_view::npos) return kErrorInvalidParameter;
  if (!is_valid_utf8(name)) return kErrorNoUnicodeTranslation;
  if (utf16_units(name) > max_units) return kErrorInvalidParameter;
  return kErrorSuccess;
}

// Subkeys of a Classes key that a 32-bit program sees in Classes\Wow6432Node.
bool is_redirected_class_key(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kRedirected = {"CLSID", "DirectShow", "Interface", "Media Type",
                                                                  "MediaFoundation"};
  for (std::string_view r : kRedirected) {
    if (iequals(name, r)) return true;
  }
  return false;
}

// classes_end is the index just after "Classes". With 2, SOFTWARE\Classes\CLSID becomes
// SOFTWARE\Classes\Wow6432Node\CLSID; a path that already names Wow6432Node there isn't in the
// list and stays.
void redirect_classes(std::vector<std::string>& path, std::size_t classes_end) {
  if (path.size() > classes_end && is_redirected_class_key(path[classes_end])) {
    path.insert(path.begin() + static_cast<std::ptrdiff_t>(classes_end), "Wow6432Node");
  }
}

}  // namespace

std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    // Two-byte "é" counts 1; a four-byte emoji counts 1 here and 1 below, its surrogate pair.
    if ((c & 0xC0) != 0x80) units += 1;  // a lead byte starts a code point
    if ((c & 0xF8) == 0xF0) units += 1;  // four-byte forms need a surrogate pair
  }
  return units;
}

Win32Error split_key_path(std::string_view path, std::vector<std::string>& components) {
  components.clear();
  if (path.empty()) return kErrorSuccess;
  // No limit on the whole path; each component is measured on its own below.
  if (Win32Error e = check_name_text(path, SIZE_MAX); e != kErrorSuccess) return e;
  if (path.front() == '\\') return kErrorBadPathname;
  // Only one is removed, so "A\\" with two backslashes still ends in an empty component and is
  // refused. A lone backslash was caught above.
  if (path.back() == '\\') path.remove_suffix(1);
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('\\', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty()) return kErrorBadPathname;
    if (utf16_units(part) > kMaxKeyNameChars) return kErrorInvalidParameter;
    out.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (out.size() > kMaxKeyDepth) return kErrorInvalidParameter;
  components = std::move(out);
  return kErrorSuccess;
}

Win32Error check_value_name(std::string_view name) { return check_name_text(name, kMaxValueNameChars); }

std::vector<std::string> redirect_for_view(RegistryHive hive, std::vector<std::string> path, Bitness view) {
  if (view == Bitness::X64) return path;
  if (hive == RegistryHive::Machine) {
    if (path.empty() || !iequals(path[0], "SOFTWARE")) return path;
    if (path.size() >= 2 && iequals(path[1], "Classes")) {
      redirect_classes(path, 2);
    } else if (path.size() < 2 || !iequals(path[1], "WOW6432Node")) {
      // "SOFTWARE" alone is redirected too, so a 32-bit program lists the subkeys of its own
      // branch. A path naming WOW6432Node itself isn't redirected twice.
      path.insert(path.begin() + 1, "WOW6432Node");
    }
    return path;
  }
  // HKU\<sid>\Software\Classes; the rest of a user's hive is shared.
  if (path.size() >= 3 && iequals(path[1], "Software") && iequals(path[2], "Classes")) redirect_classes(path, 3);
  return path;
}

}  // namespace platform
