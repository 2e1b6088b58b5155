// Key path splitting, name limits and the 32-bit view redirection.
#include "platform/registry/registry_path.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using Path = std::vector<std::string>;

// A backslash at the end is dropped, but one at the start or two in a row would leave an empty
// component, so both give kErrorBadPathname. A lone backslash counts as one at the start. An
// embedded NUL and an overlong component share kErrorInvalidParameter, while malformed UTF-8 has a
// code of its own.
TEST(RegistryPath, SplitsAndValidates) {
  struct Case {
    std::string path;
    Win32Error error;
    Path components;
  };
  // One character more than a component may have: the row with 255 passes, and this name fails
  // even as the second component after a good first one.
  const std::string long_name(256, 'k');
  const Case cases[] = {
      {"", kErrorSuccess, {}},
      {"Software", kErrorSuccess, {"Software"}},
      {"Software\\Maker\\TWAIN", kErrorSuccess, {"Software", "Maker", "TWAIN"}},
      {"Software\\Maker\\", kErrorSuccess, {"Software", "Maker"}},
      {"Media Type\\{6BDD1FC6-810F}", kErrorSuccess, {"Media Type", "{6BDD1FC6-810F}"}},
      {std::string(255, 'k'), kErrorSuccess, {std::string(255, 'k')}},
      {"\\Software", kErrorBadPathname, {}},
      {"Software\\\\Maker", kErrorBadPathname, {}},
      {"\\", kErrorBadPathname, {}},
      {std::string("Soft\0ware", 9), kErrorInvalidParameter, {}},
      {"Software\\" + long_name, kErrorInvalidParameter, {}},
      {"Soft\xFFware", kErrorNoUnicodeTranslation, {}},
  };
  for (const Case& c : cases) {
    // Starting with a leftover entry shows that a successful split replaces the vector instead of
    // appending to it; the row with the empty path must end with no components at all.
    Path out{"stale"};
    EXPECT_EQ(split_key_path(c.path, out), c.error) << c.path;
    if (c.error == kErrorSuccess) {
      EXPECT_EQ(out, c.components) << c.path;
    }
  }
}

TEST(RegistryPath, LimitsCountUtf16Units) {
  EXPECT_EQ(utf16_units("abc"), 3u);
  EXPECT_EQ(utf16_units("\xC3\xBC"), 1u);          // U+00FC
  EXPECT_EQ(utf16_units("\xF0\x9F\x98\x80"), 2u);  // U+1F600, a surrogate pair
  std::string at_limit;
  // 127 pairs are 254 units but 508 bytes, so a limit counted in bytes would refuse this name. The
  // first "x" brings it to exactly 255 units, and the second, at 256, is one too many.
  for (int i = 0; i < 127; ++i) at_limit += "\xF0\x9F\x98\x80";  // 254 units
  at_limit += "x";
  std::vector<std::string> out;
  EXPECT_EQ(split_key_path(at_limit, out), kErrorSuccess);
  EXPECT_EQ(split_key_path(at_limit + "x", out), kErrorInvalidParameter);
}

// Value names follow other rules than key components: the empty name is allowed, a backslash is an
// ordinary character, and the limit is 16383. The explicit length of 3 keeps the NUL inside the
// string. The bytes C0 80 are an overlong form of NUL, refused as bad UTF-8 and not as a NUL.
TEST(RegistryPath, ValueNames) {
  EXPECT_EQ(check_value_name(""), kErrorSuccess);
  EXPECT_EQ(check_value_name("Back\\slash is fine"), kErrorSuccess);
  EXPECT_EQ(check_value_name(std::string(16383, 'v')), kErrorSuccess);
  EXPECT_EQ(check_value_name(std::string(16384, 'v')), kErrorInvalidParameter);
  EXPECT_EQ(check_value_name(std::string("a\0b", 3)), kErrorInvalidParameter);
  EXPECT_EQ(check_value_name("\xC0\x80"), kErrorNoUnicodeTranslation);
}

TEST(RegistryPath, RedirectsThe32BitView) {
  struct Case {
    RegistryHive hive;
    Path logical;
    Path stored32;
  };
  // Names match without regard to case and keep the caller's spelling. A path that already names
  // the node does not get a second one. Under Classes the node goes in front of CLSID or
  // Interface, while AppID stays where it is. In the Users hive a plain Software path is left
  // alone and only the Classes part is redirected.
  const Case cases[] = {
      {RegistryHive::Machine, {"SOFTWARE"}, {"SOFTWARE", "WOW6432Node"}},
      {RegistryHive::Machine, {"Software", "Maker"}, {"Software", "WOW6432Node", "Maker"}},
      {RegistryHive::Machine, {"software", "wow6432node", "Maker"}, {"software", "wow6432node", "Maker"}},
      {RegistryHive::Machine, {"SOFTWARE", "Classes", "AppID"}, {"SOFTWARE", "Classes", "AppID"}},
      {RegistryHive::Machine, {"SOFTWARE", "Classes", "clsid", "{X}"}, {"SOFTWARE", "Classes", "Wow6432Node", "clsid", "{X}"}},
      {RegistryHive::Machine, {"SOFTWARE", "Classes", "Interface"}, {"SOFTWARE", "Classes", "Wow6432Node", "Interface"}},
      {RegistryHive::Machine, {"SYSTEM", "CurrentControlSet"}, {"SYSTEM", "CurrentControlSet"}},
      {RegistryHive::Machine, {}, {}},
      {RegistryHive::Users, {"S-1-5-18", "Software", "Maker"}, {"S-1-5-18", "Software", "Maker"}},
      {RegistryHive::Users, {"S-1-5-18", "Software", "Classes", "CLSID"}, {"S-1-5-18", "Software", "Classes", "Wow6432Node", "CLSID"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redirect_for_view(c.hive, c.logical, Bitness::X86), c.stored32);
    // The 64-bit view must return each path unchanged, including the one that names the node
    // itself.
    EXPECT_EQ(redirect_for_view(c.hive, c.logical, Bitness::X64), c.logical);
  }
}

}  // namespace
}  // namespace platform
