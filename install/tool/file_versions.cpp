// File versions compared field by field.
#include "install/tool/file_versions.h"

#include <array>
#include <cstdio>
#include <string>

#include "lld/util/adapter_utils.h"

namespace installer {
namespace {

// "2, 0, 0, 5" -> {2, 0, 0, 5}; fields that can't be read count as 0.
std::array<int, 4> VersionFields(const std::string& text) {
  std::string dotted;
  for (char c : text) {
    if (c == ',') dotted.push_back('.');
    else if (c != ' ') dotted.push_back(c);
  }
  std::array<int, 4> fields{};
  // sscanf stops at the first field it can't read and the rest keep their zeros: "2.1" gives {2,
  // 1, 0, 0}.
  std::sscanf(dotted.c_str(), "%d.%d.%d.%d", &fields[0], &fields[1], &fields[2], &fields[3]);
  return fields;
}

bool EndsWithNoCase(std::string_view text, std::string_view tail) {
  if (text.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = text[text.size() - tail.size() + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Only the text is raised to upper case, so `tail` must be passed in capitals.
    if (c != tail[i]) return false;
  }
  return true;
}

}  // namespace

bool CompareFileVersions(std::string_view source_path, std::string_view dest_path, VersionLog log) {
  const std::string source(source_path);
  const std::string dest(dest_path);
  const std::string source_version = lld::GetFileVersionString(source);
  const std::string dest_version = lld::GetFileVersionString(dest);
  log("Src:%s:%s Dest:%s:%s ", source.c_str(), source_version.c_str(), dest.c_str(), dest_version.c_str());
  // False tells the caller to copy, so an unreadable version on either side never holds a copy
  // back.
  if (source_version == lld::kUnknownFileVersion || dest_version == lld::kUnknownFileVersion) return false;
  if (source_version == dest_version) return true;
  const std::array<int, 4> s = VersionFields(source_version);
  const std::array<int, 4> d = VersionFields(dest_version);
  log("Src:%s:%d.%d.%d.%d Dest:%s:%d.%d.%d.%d ", source.c_str(), s[0], s[1], s[2], s[3], dest.c_str(), d[0], d[1],
      d[2], d[3]);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != d[i]) return d[i] > s[i];
  }
  return true;
}

bool CompareModuleVersions(std::string_view source_path, std::string_view dest_path, VersionLog log) {
  // Other file types are not compared by version and so count as needing the copy.
  if (!EndsWithNoCase(dest_path, ".DLL") && !EndsWithNoCase(dest_path, ".EXE")) return false;
  return CompareFileVersions(source_path, dest_path, log);
}

}  // namespace installer
