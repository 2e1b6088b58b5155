// What the tool reads of a model's INF through the setup functions: a
// [Strings] value, and the ISIS files of section KesFolder.ISIS that live
// under the Windows folder's "ZARARAR" folder, with their removal at
// uninstall unless another installed model's INF lists them too.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace installer {

// SetupGetLineText's buffer of the lookups, in characters: longer values
// and lines are not found.
inline constexpr std::uint32_t kInfLineChars = 64;

// A [Strings] value of the INF; nullopt when the INF or the key is missing.
std::optional<std::string> FindINFStringInfo(const std::string& inf, const std::string& key);

struct IsisFile {
  std::string path;  // relative to <Windows>\ZARARAR\, with "\"
  bool shared = false;
};

// The text before the first "," of each line of KesFolder.ISIS ("/" made
// "\"); lines without "," add nothing. Empty on every failure.
std::vector<IsisFile> GetISISFileListFromINF(const std::string& inf);

// Marks the entries that an installed device of another model lists in its INF.
void ISISFilesShared(std::vector<IsisFile>& list, const std::string& model);

// Deletes the model's ISIS files that no other model shares, then the
// folders left empty. A path that would lead out of the ZARARAR folder
// (through "..", or through a link inside it) is not touched.
void RemoveISIS(const std::string& inf);

}  // namespace installer
