// Writing and reading the state files.
#include "install/custom_actions/toolbox/state_files.h"

#include <array>
#include <vector>

#include "install/custom_actions/toolbox/install_folders.h"
#include "install/custom_actions/toolbox/state_file_text.h"
#include "install/profile_backup/profile_places.h"
#include "install/sysutil/trace_log.h"
#include "platform/files/file_attributes.h"
#include "platform/files/file_handle.h"
#include "platform/files/file_operations.h"
#include "platform/installer/msi_api.h"

namespace custom_actions {

namespace {

using sysutil::WriteTraceLog;

// These names begin with a backslash because they are appended directly to a folder path that ends
// without one.
constexpr const char* kWiaOnlyFile = "\\DRVCFG.WO";
constexpr const char* kKeepProfilesFile = "\\KEEPPROFILES.KP";
constexpr const char* kKeepProfilesMarker = "\\JL4_KEEP_PROFILES.JL4";

// Creates (or replaces) a state file with the text; false when it can't.
// A link in the file's place is replaced by the file, never written through.
bool WriteStateFile(const std::string& path, std::string_view text) {
  const std::uint32_t attributes = platform::get_file_attributes(path);
  if (attributes != platform::kInvalidFileAttributes && (attributes & platform::kFileAttributeReparsePoint) != 0) {
    // The result is not checked. If the link stays, the open below still addresses the link itself
    // and not its target, because of kFileFlagOpenReparsePoint.
    platform::delete_file(path);
  }
  platform::FileHandle file;
  // Share mode 0 keeps other openers out while the text is written. CreateAlways empties an
  // existing file, so a shorter text leaves no tail of an older one.
  if (platform::FileHandle::open(path, platform::kGenericRead | platform::kGenericWrite, 0,
                                 platform::CreationDisposition::CreateAlways, file,
                                 platform::kFileFlagOpenReparsePoint) != platform::kErrorSuccess) {
    return false;
  }
  return file.write(EncodeStateText(text)) == platform::kErrorSuccess;
}

// The text a reader sees, or nullopt when the file can't be opened or read.
std::optional<std::string> ReadStateFile(const std::string& path) {
  platform::FileHandle file;
  if (platform::FileHandle::open(path, platform::kGenericRead, platform::kFileShareRead,
                                 platform::CreationDisposition::OpenExisting, file,
                                 platform::kFileFlagOpenReparsePoint) != platform::kErrorSuccess) {
    return std::nullopt;
  }
  std::array<std::uint8_t, kStateFileReadBytes> bytes{};
  std::size_t total = 0;
  // A read may return fewer bytes than asked for, so the loop runs until the array is full or a
  // read of 0 bytes marks the end. A read error discards what was already collected.
  while (total < bytes.size()) {
    std::size_t read = 0;
    if (file.read(std::span(bytes).subspan(total), read) != platform::kErrorSuccess) return std::nullopt;
    if (read == 0) break;
    total += read;
  }
  return DecodeStateText(std::span(bytes).first(total));
}

// GetProperty empties the value on failure, so callers see a property that can't be read as one
// that is not set.
std::string PropertyOrEmpty(platform::MsiHandle session, const char* name) {
  std::string value;
  GetProperty(session, name, kStatePropertyChars, value);
  return value;
}

}  // namespace

// MsiGetProperty counts the terminator in the size it is given but not in the size it returns.
// With a capacity of 255, a value of up to 254 characters fits, and the returned size is then its
// exact length. On failure the old content of `value` is cleared.
std::uint32_t GetProperty(platform::MsiHandle session, const char* name, std::uint32_t capacity, std::string& value) {
  std::vector<char> buffer(capacity + 1, '\0');
  std::uint32_t size = capacity;
  const std::uint32_t result = platform::MsiGetProperty(session, name, buffer.data(), &size);
  value = result == platform::kErrorSuccess ? std::string(buffer.data(), size) : std::string();
  return result;
}

// DRVCFG is optional: when it can't be read, the number stays 0. ShortName is required, and a
// failure there ends the method. The record is logged before REMOVE is acted on, so the log shows
// it even when no file is written.
void SaveWIAOnlyProperty(const std::string& folder, platform::MsiHandle session) {
  std::string drvcfg;
  std::uint32_t number = 0;
  if (GetProperty(session, "DRVCFG", kStatePropertyChars, drvcfg) == platform::kErrorSuccess) number = ParseDrvcfg(drvcfg);
  WriteTraceLog("DRVCFG:%s\r\n", std::to_string(static_cast<std::int32_t>(number)).c_str());
  std::string short_name;
  if (GetProperty(session, "ShortName", kStatePropertyChars, short_name) != platform::kErrorSuccess) return;
  WriteTraceLog("ShortName:%s\r\n", short_name.c_str());
  const std::string record = FormatWiaOnlyRecord(short_name, number);

  char none[1] = {'\0'};
  std::uint32_t length = 0;
  // Asks only for the length. In a buffer of size 0 not even an empty value fits, because the
  // terminator needs room. An unset REMOVE therefore gives kErrorMoreData with length 0, and "ALL"
  // gives the same code with length 3.
  const std::uint32_t remove = platform::MsiGetProperty(session, "REMOVE", none, &length);
  WriteTraceLog("SaveWIAOnlyProperty:%s\r\n", record.c_str());
  if (remove != platform::kErrorMoreData || length != 0) return;  // an uninstall or a change: nothing to hand on

  const std::string path = folder + kWiaOnlyFile;
  if (!WriteStateFile(path, record)) return;
  WriteTraceLog("SaveWIAOnlyProperty:%s\r\n", path.c_str());
}

// The outputs are set as soon as the record parses, even if the result is then false; before that
// point they are left alone. "DUNE9X_31" returns false with model "DUNE9X" and number 31.
bool ReadWIAOnlyProperty(std::string& model, std::uint32_t& number) {
  std::optional<std::string> folder = GetTempInstallFolder();
  if (!folder) return false;
  std::optional<std::string> text = ReadStateFile(*folder + kWiaOnlyFile);
  if (!text) return false;
  std::optional<WiaOnlyRecord> record = ParseWiaOnlyRecord(*text);
  if (!record) return false;
  model = record->model;
  number = record->number;
  return record->accepted && profiles::IsModelShortName(record->model);
}

void SaveKeepProfiles(const std::string& folder, platform::MsiHandle session) {
  const std::string reinstall = PropertyOrEmpty(session, "REINSTALL");
  const std::string older = PropertyOrEmpty(session, "OLDERVERSIONBEINGUPGRADED");
  const std::string upgrading = PropertyOrEmpty(session, "UPGRADINGPRODUCTCODE");
  const std::string reset = PropertyOrEmpty(session, "RESET_PROFILES");
  int keep = 0;
  // Each rule can only raise `keep`, so their order doesn't matter. RESET_PROFILES cancels the
  // older-version rule alone: together with REINSTALL the result is still 1. For the upgrade rule
  // the marker file counts by its existence; its content is not read.
  if (!reinstall.empty()) keep = 1;
  if (!older.empty() && reset.empty()) keep = 1;
  if (!upgrading.empty() && platform::get_file_attributes(folder + kKeepProfilesMarker) != platform::kInvalidFileAttributes) {
    keep = 1;
  }
  const std::string text = std::to_string(keep);
  if (!WriteStateFile(folder + kKeepProfilesFile, text)) return;
  WriteTraceLog("SaveKeepProfiles='%s' REINSTALL='%s' OLDERVERSIONBEINGUPGRADED='%s' UPGRADINGPRODUCTCODE='%s' "
                "RESET_PROFILES='%s'\r\n",
                text.c_str(), reinstall.c_str(), older.c_str(), upgrading.c_str(), reset.c_str());
}

// An unusable folder, an unreadable file and a text without digits all give 0, just like a saved
// "0".
std::uint32_t ReadKeepProfiles() {
  std::optional<std::string> folder = GetTempInstallFolder();
  if (!folder) return 0;
  std::optional<std::string> text = ReadStateFile(*folder + kKeepProfilesFile);
  return text ? ParseDecimal(*text) : 0;
}

void SaveRebootRequired(bool flag) {
  std::optional<std::string> path = GetRebootMarkerPath();
  if (!path) return;
  // A clear flag is stored as the absence of the marker, so one left from earlier can't be taken
  // for a request later.
  if (!flag) {
    platform::delete_file(*path);
    return;
  }
  if (!WriteStateFile(*path, "1")) return;
  WriteTraceLog("SaveRebootRequired:%s %08X ", path->c_str(), 1u);
}

bool ReadRebootRequired() {
  std::optional<std::string> path = GetRebootMarkerPath();
  if (!path) return false;
  // Without a marker there is nothing to read or delete. Otherwise the text is fetched first and
  // the file deleted after; ReadStateFile's handle is local to it, so it no longer holds the file
  // by then.
  const std::uint32_t attributes = platform::get_file_attributes(*path);
  if (attributes == platform::kInvalidFileAttributes) return false;
  std::optional<std::string> text = ReadStateFile(*path);
  // Whatever it held, it is used up; a link planted in its place goes as a link.
  platform::delete_file(*path);
  // The whole text must match, so "11" and "1 " don't count, and neither does a marker that
  // couldn't be read.
  return text && *text == "1";
}

}  // namespace custom_actions
