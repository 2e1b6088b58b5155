// The TWAIN presets the data source saved for a scanner: XML files in the
// user's preset folder that hold a stream description.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace settings_ui {

// Where a preset must hold a node to count as one (the blanks belong to it).
inline constexpr const char* kPresetStreamXPath =
    "/Scanner/DocumentSources/List/Item[@Name=\"DocumentSource\"]      "
    "/ImageSources/List/Item[@Name=\"ImageSource\"]/Streams/List/Item[@Name=\"Stream\"]";

// Presets are small; anything larger is not one.
inline constexpr std::uintmax_t kMaxPresetBytes = 4u * 1024 * 1024;

// Whether the text is a preset: well-formed XML, no entity that points
// outside the document, and a node at the stream path.
bool HasStreamItemsInText(std::string_view xml);
// The same for a file (at most kMaxPresetBytes, regular, not a link).
bool HasStreamItems(const std::filesystem::path& file);

// The presets of a folder by name (file name up to its last "."), leaving
// out files named LastUsed*, links, and names an INI value can't hold.
// Sorted, so the list is the same on every visit.
std::vector<std::string> ListPresets(const std::filesystem::path& folder);

}  // namespace settings_ui
