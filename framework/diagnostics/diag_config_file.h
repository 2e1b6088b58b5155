// The diagnostics configuration file: an INI text with a [Server] section
// (Emitter=path, Fail=calls that fail) and one [Application <name>] section
// per application (feature=level, "*" the level of unlisted features).
// Feature names may hold spaces and dots; they end at the first '='.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace framework::diagnostics {

struct DiagAppConfig {
  std::uint32_t default_level = 0;
  // In file order, so the feature collection keeps it.
  std::vector<std::pair<std::string, std::uint32_t>> features;

  std::optional<std::uint32_t> LevelOf(const std::string& feature) const;
};

struct DiagConfig {
  std::string emitter;                 // as written: absolute, or relative to the machine root
  std::set<std::string> failing_calls; // "Create", "AddFeature", "GetFeatureLevel", ...
  std::map<std::string, DiagAppConfig> applications;

  // Sets (or adds) one feature's level.
  void SetLevel(const std::string& application, const std::string& feature, std::uint32_t level);

  std::string Serialize() const;
  static DiagConfig Parse(const std::string& text);

  // nullopt when the file cannot be read.
  static std::optional<DiagConfig> Load(const std::filesystem::path& file);
  // Writes a new file and renames it into place, so a reader never sees half
  // of it. Throws std::system_error on failure.
  void Save(const std::filesystem::path& file) const;
};

}  // namespace framework::diagnostics
