// Profiles of further units, copied from the model's.
#include "buttonhw/device/profile_seed.h"

#include <filesystem>
#include <system_error>

#include "buttonhw/device/imaging_devices.h"
#include "platform/files/known_folders.h"
#include "platform/files/path_mapping.h"

// The whole name is refused on the first unfit character; nothing is stripped or replaced, so two
// different names can't end up at one path through clean-up.
std::optional<std::string> ProfilePath(std::string_view friendly_name) {
  if (friendly_name.empty() || friendly_name.find("..") != std::string_view::npos) return std::nullopt;
  for (char c : friendly_name) {
    // Where char is signed, bytes of UTF-8 letters are negative and would fall below 0x20; the
    // cast lets accented names pass.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
        c == '|') {
      return std::nullopt;
    }
  }
  std::string path = platform::known_folder_path(platform::KnownFolder::ProgramFiles);
  path += "\\Kestrelon\\Jumplink 4.0\\Profiles\\";
  path += friendly_name;
  path += ".jl";
  return path;
}

// Both names are checked and mapped before the disk is touched.
bool SeedUnitProfile(std::string_view unit_name, std::string_view model_name, const std::string& driver_key_path) {
  const std::optional<std::string> target = ProfilePath(unit_name);
  const std::optional<std::string> source = ProfilePath(model_name);
  if (!target || !source) return false;
  const platform::MappedPath target_host = platform::map_windows_path(*target);
  const platform::MappedPath source_host = platform::map_windows_path(*source);
  if (!target_host.ok() || !source_host.ok()) return false;
  std::error_code error;
  // The calls with an error code keep file system errors from being thrown, so a missing model
  // profile ends as false.
  if (std::filesystem::exists(target_host.host(), error)) return false;
  // A unit without an `Uninstalled` value counts as installed.
  if (ReadDriverKeyDword(driver_key_path, "Uninstalled").value_or(0) != 0) return false;
  // skip_existing: a profile written meanwhile is never overwritten.
  return std::filesystem::copy_file(source_host.host(), target_host.host(),
                                    std::filesystem::copy_options::skip_existing, error);
}
