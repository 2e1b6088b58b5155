// INF files opened from the machine's drive tree.
#include "platform/files/inf_file.h"

#include <string>

#include "platform/files/ini_file.h"

namespace platform {

// Reads the whole file, parses it and accepts it only with a Windows 4 signature. error is written
// on each path, and a read error is passed on unchanged.
std::optional<InfDocument> open_inf_file(std::string_view windows_path, const MachineRoot& root, Win32Error& error) {
  std::string text;
  error = read_windows_text_file(windows_path, root, text);
  if (error != kErrorSuccess) return std::nullopt;
  InfDocument document = InfDocument::parse(text);
  if (!document.is_win4()) {
    error = kErrorWrongInfStyle;
    return std::nullopt;
  }
  return document;
}

std::optional<InfDocument> open_inf_file(std::string_view windows_path, Win32Error& error) {
  return open_inf_file(windows_path, MachineRoot::current(), error);
}

std::optional<InfClass> get_inf_class(std::string_view windows_path, const MachineRoot& root, Win32Error& error) {
  std::optional<InfDocument> inf = open_inf_file(windows_path, root, error);
  if (!inf) return std::nullopt;
  // Replaces the open's success with the outcome of the class lookup, kErrorSuccess or
  // kErrorInvalidClass.
  return inf->inf_class(&error);
}

}  // namespace platform
