// Preset detection on its own: what counts as a preset, and what is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "settings_ui/driver_page/presets.h"

namespace settings_ui {
namespace {

const std::string kStreams =
    "<Scanner><DocumentSources><List><Item Name=\"DocumentSource\"><ImageSources><List><Item Name=\"ImageSource\">"
    "<Streams><List><Item Name=\"Stream\">BODY</Item></List></Streams></Item></List></ImageSources></Item></List>"
    "</DocumentSources></Scanner>";

std::string With(const std::string& prolog, const std::string& body) {
  std::string text = kStreams;
  text.replace(text.find("BODY"), 4, body);
  return prolog + text;
}

TEST(Presets, WhatCountsAsAPreset) {
  struct Case {
    std::string text;
    bool preset;
  } cases[] = {
      {With("", ""), true},
      {With("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "x"), true},
      {With("<!DOCTYPE Scanner [<!ENTITY inner \"text\">]>", "&inner;"), true},
      {With("<!DOCTYPE Scanner [<!ENTITY leak SYSTEM \"file:///etc/passwd\">]>", "&leak;"), false},
      {With("<!DOCTYPE Scanner [<!ENTITY leak SYSTEM \"http://example.invalid/x\">]>", ""), false},
      // An outside DTD is never fetched; the document itself is a preset.
      {With("<!DOCTYPE Scanner SYSTEM \"file:///etc/passwd\">", ""), true},
      {With("<!DOCTYPE Scanner [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]>", ""), false},
      {"<Scanner><DocumentSources/></Scanner>", false},
      {"<Scanner>", false},
      {"", false},
      {std::string(1, '\0'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(HasStreamItemsInText(c.text), c.preset) << c.text;
}

// Ten levels of ten references each would expand to ten billion characters:
// the parser refuses the amplification instead of expanding it, so the file
// is no preset, while two levels of the same stay an ordinary preset.
TEST(Presets, ManyNestedEntitiesAreNotExpanded) {
  const auto nested = [](int levels) {
    std::string dtd = "<!DOCTYPE Scanner [<!ENTITY a0 \"xxxxxxxxxx\">";
    for (int i = 1; i < levels; ++i) {
      dtd += "<!ENTITY a" + std::to_string(i) + " \"";
      for (int j = 0; j < 10; ++j) dtd += "&a" + std::to_string(i - 1) + ";";
      dtd += "\">";
    }
    dtd += "]>";
    return With(dtd, "&a" + std::to_string(levels - 1) + ";");
  };
  EXPECT_TRUE(HasStreamItemsInText(nested(2)));
  EXPECT_FALSE(HasStreamItemsInText(nested(10)));
}

TEST(Presets, FilesTooLargeOrNotRegularAreNoPresets) {
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "presets-size";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string preset = With("", "");
  std::ofstream(folder / "Small.xml") << preset;
  {
    // A preset padded past the limit with a comment: still well-formed.
    std::ofstream big(folder / "Huge.xml");
    big << "<!--" << std::string(kMaxPresetBytes, 'x') << "-->" << preset;
  }
  std::filesystem::create_directory(folder / "Folder.xml");
  EXPECT_TRUE(HasStreamItems(folder / "Small.xml"));
  EXPECT_FALSE(HasStreamItems(folder / "Huge.xml"));
  EXPECT_FALSE(HasStreamItems(folder / "Folder.xml"));
  EXPECT_FALSE(HasStreamItems(folder / "Missing.xml"));
  EXPECT_EQ(ListPresets(folder), std::vector<std::string>{"Small"});
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace settings_ui
