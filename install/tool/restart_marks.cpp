// The delete-at-restart list and the marks that fill it.
#include "install/tool/restart_marks.h"

#include <cstdio>
#include <filesystem>
#include <random>

#include "install/sysutil/ownership.h"
#include "install/sysutil/trace_log.h"
#include "install/tool/file_ops.h"
#include "platform/files/path_mapping.h"
#include "platform/registry/registry_key.h"
#include "platform/text/utf.h"

namespace installer {
namespace {

using sysutil::WriteTraceLog;

constexpr const char* kSessionManagerKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr const char* kPendingValue = "PendingFileRenameOperations";
constexpr const char* kNtPrefix = "\\??\\";

}  // namespace

std::string NewGuidName() {
  std::random_device random;
  std::uint8_t bytes[16];
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  char text[33];
  const unsigned data1 = (unsigned{bytes[0]} << 24) | (unsigned{bytes[1]} << 16) | (unsigned{bytes[2]} << 8) | bytes[3];
  std::snprintf(text, sizeof text, "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", data1,
                (unsigned{bytes[4]} << 8) | bytes[5], (unsigned{bytes[6]} << 8) | bytes[7], bytes[8], bytes[9],
                bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

namespace {

// The value's strings, empty ones included (each pair's empty target).
std::vector<std::u16string> ReadPendingUnits(const platform::RegistryKey& key) {
  std::vector<std::u16string> strings;
  platform::RegistryValue value;
  if (key.query_value(kPendingValue, value) != platform::kErrorSuccess) return strings;
  std::u16string units;
  for (std::size_t i = 0; i + 1 < value.data.size(); i += 2) {
    units.push_back(static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8)));
  }
  // The list ends with one more NUL after the last pair's.
  if (!units.empty() && units.back() == u'\0') units.pop_back();
  std::size_t start = 0;
  for (std::size_t end = units.find(u'\0'); end != std::u16string::npos; end = units.find(u'\0', start)) {
    strings.push_back(units.substr(start, end - start));
    start = end + 1;
  }
  return strings;
}

}  // namespace

platform::Win32Error ScheduleDeleteAtRestart(std::string_view path) {
  if (!PathExists(path)) return platform::kErrorFileNotFound;
  const std::optional<std::u16string> wide = platform::utf8_to_utf16(kNtPrefix + std::string(path));
  if (!wide) return platform::kErrorInvalidName;
  platform::RegistryKey key;
  platform::Win32Error error = platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                                   .create(kSessionManagerKey, platform::kKeyQueryValue | platform::kKeySetValue, key);
  if (error != platform::kErrorSuccess) return error;
  std::vector<std::u16string> strings = ReadPendingUnits(key);
  strings.push_back(*wide);
  strings.push_back(u"");
  std::vector<std::uint8_t> bytes;
  for (const std::u16string& text : strings) {
    for (char16_t unit : text) {
      bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    bytes.insert(bytes.end(), {0, 0});
  }
  bytes.insert(bytes.end(), {0, 0});
  return key.set_value(kPendingValue, platform::kRegMultiSz, bytes);
}

std::vector<std::string> PendingDeletes() {
  platform::RegistryKey key;
  std::vector<std::string> paths;
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
          .open(kSessionManagerKey, platform::kKeyQueryValue, key) != platform::kErrorSuccess) {
    return paths;
  }
  const std::vector<std::u16string> strings = ReadPendingUnits(key);
  for (std::size_t i = 0; i + 1 < strings.size(); i += 2) {
    const std::optional<std::string> source = platform::utf16_to_utf8(strings[i]);
    if (strings[i + 1].empty() && source && source->rfind(kNtPrefix, 0) == 0) paths.push_back(source->substr(4));
  }
  return paths;
}

bool MarkFileToBeDeletedAfterReboot(std::string_view folder, std::string_view file) {
  std::string path = std::string(folder) + "\\" + std::string(file);
  if (!PathExists(path)) return false;
  const platform::Win32Error deleted = DeleteFileAt(path);
  if (deleted == platform::kErrorSuccess) return false;
  WriteTraceLog("MarkFileToBeDeletedAfterReboot DeleteFile '%s' FAILED %08X", path.c_str(), deleted);
  if (!sysutil::TakeOwnership(path)) return false;
  const std::string moved = std::string(folder) + "\\" + NewGuidName() + ".tmp";
  const platform::Win32Error move_error = MoveEntry(path, moved);
  if (move_error == platform::kErrorSuccess) {
    path = moved;
  } else {
    WriteTraceLog("MoveFile the file from '%s' to '%s' FAILED %08X", path.c_str(), moved.c_str(), move_error);
  }
  if (ScheduleDeleteAtRestart(path) != platform::kErrorSuccess) return false;
  WriteTraceLog("Mark the file '%s' to be deleted after reboot", path.c_str());
  return true;
}

void MarkFolderToBeDeletedAfterReboot(std::string_view folder) {
  const std::string text(folder);
  const platform::MappedPath mapped = platform::map_windows_path(folder);
  if (!mapped) return;
  std::error_code error;
  for (std::filesystem::directory_iterator it(mapped.host(), error), end; !error && it != end; it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) continue;
    const std::string path = text + "\\" + it->path().filename().string();
    if (ScheduleDeleteAtRestart(path) == platform::kErrorSuccess) {
      WriteTraceLog("Mark the file '%s' to be deleted after reboot", path.c_str());
    }
  }
  if (ScheduleDeleteAtRestart(text) == platform::kErrorSuccess) {
    WriteTraceLog("Mark the folder '%s' to be deleted after reboot", text.c_str());
  }
}

}  // namespace installer
