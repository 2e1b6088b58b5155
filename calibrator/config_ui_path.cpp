/*
 * Builds the plug-in's path by text work alone; whether the file exists is left to the caller.
 */
#include "calibrator/config_ui_path.h"

namespace calibrator {
namespace {

// One path component: no separators, not "." or "..".
bool IsPlainComponent(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("\\/:") == std::string_view::npos;
}

}  // namespace

std::string ResolveConfigUiPath(std::string_view configUi, std::string_view halModel, std::string_view programFiles) {
  if (configUi.find('\\') != std::string_view::npos) return std::string(configUi);
  if (programFiles.empty() || !IsPlainComponent(configUi) || !IsPlainComponent(halModel)) return {};
  std::string path(programFiles);
  if (path.back() != '\\') path += '\\';
  path += "Kestrelon\\";
  path += halModel;
  path += '\\';
  path += configUi;
  return path;
}

}  // namespace calibrator
