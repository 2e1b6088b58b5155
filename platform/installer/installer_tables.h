// The tables an installer plays a product from, beside `Binary`:
//   CustomAction (Action TEXT PRIMARY KEY, Type INTEGER, Source TEXT,
//                 Target TEXT, DataProperty TEXT)
//     Source names the `Binary` row holding the action library, Target its
//     entry point; a scheduled action gets the value DataProperty names (at
//     the time it is scheduled) as its CustomActionData.
//   Sequence (Mode TEXT, Number INTEGER, Action TEXT)
//     One ordered sequence per mode ("install", "uninstall"); Action names a
//     custom action or a standard one (kStandardActions).
//   Property (Property TEXT PRIMARY KEY, Value TEXT)
//   File (Path TEXT PRIMARY KEY, Data BLOB)
//     The product's own files by their Windows paths.
// Hosts and tests write them; the sequence runner reads them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The custom-action type bits the runner heeds (msidbCustomActionType*).
inline constexpr std::uint32_t kCustomActionDll = 0x0001;         // a library from `Binary`
inline constexpr std::uint32_t kCustomActionContinue = 0x0040;    // a failure is not the installation's
inline constexpr std::uint32_t kCustomActionRollback = 0x0100;    // with InScript
inline constexpr std::uint32_t kCustomActionCommit = 0x0200;      // with InScript
inline constexpr std::uint32_t kCustomActionInScript = 0x0400;    // deferred
inline constexpr std::uint32_t kCustomActionNoImpersonate = 0x0800;

// Standard actions a sequence may name.
inline constexpr std::string_view kInstallFilesAction = "InstallFiles";
inline constexpr std::string_view kRemoveFilesAction = "RemoveFiles";
inline constexpr std::string_view kInstallFinalizeAction = "InstallFinalize";

struct CustomActionRow {
  std::string action;
  std::uint32_t type = kCustomActionDll;
  std::string source;
  std::string target;
  std::string data_property;  // empty: no CustomActionData
};

struct FileRow {
  std::string path;
  std::vector<std::uint8_t> data;
};

// Writers (each creates the tables when missing). Throw MachineDbError.
void add_custom_action(const std::filesystem::path& file, const CustomActionRow& row);
void add_sequence_action(const std::filesystem::path& file, std::string_view mode, int number, std::string_view action);
void set_database_property(const std::filesystem::path& file, std::string_view name, std::string_view value);
void add_file_row(const std::filesystem::path& file, std::string_view path, std::span<const std::uint8_t> data);

// Readers. Throw MachineDbError for a file that is no installer database.
std::map<std::string, CustomActionRow> read_custom_actions(const std::filesystem::path& file);
// The mode's actions in their order.
std::vector<std::string> read_sequence(const std::filesystem::path& file, std::string_view mode);
std::map<std::string, std::string> read_database_properties(const std::filesystem::path& file);
std::vector<FileRow> read_file_rows(const std::filesystem::path& file);
std::optional<std::vector<std::uint8_t>> read_binary_row(const std::filesystem::path& file, std::string_view name);

}  // namespace platform
