// Where CONFIG_UI sends the tool for the settings plug-in.
#include <gtest/gtest.h>

#include "calibrator/config_ui_path.h"

namespace calibrator {
namespace {

// Runs ResolveConfigUiPath over a table: a bare file name is placed in the model's folder below
// Program Files, a full path is returned unchanged, and an empty result means that nothing is to
// be loaded.
TEST(ConfigUiPath, Resolution) {
  struct Case {
    const char* configUi;
    const char* halModel;
    const char* programFiles;
    const char* expected;
  };
  // The first two rows differ only in the trailing backslash of Program Files and must give the
  // same path, so the separator may not be doubled.
  const Case cases[] = {
      {"DUNE9XQK.dll", "DUNE9X", "C:\\Program Files", "C:\\Program Files\\Kestrelon\\DUNE9X\\DUNE9XQK.dll"},
      {"DUNE9XQK.dll", "DUNE9X", "C:\\Program Files\\", "C:\\Program Files\\Kestrelon\\DUNE9X\\DUNE9XQK.dll"},
      {"D:\\Other\\X.dll", "DUNE9X", "C:\\Program Files", "D:\\Other\\X.dll"},
      {"DUNE9XQK.dll", "DUNE9X", "", ""},
      // Names that would leave the vendor folder load nothing.
      {"DUNE9XQK.dll", "..", "C:\\Program Files", ""},
      {"DUNE9XQK.dll", "a/../../b", "C:\\Program Files", ""},
      {"..", "DUNE9X", "C:\\Program Files", ""},
      {"../evil.so", "DUNE9X", "C:\\Program Files", ""},
      {"DUNE9XQK.dll", "", "C:\\Program Files", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.configUi) + " / " + c.halModel);
    EXPECT_EQ(ResolveConfigUiPath(c.configUi, c.halModel, c.programFiles), c.expected);
  }
}

}  // namespace
}  // namespace calibrator
