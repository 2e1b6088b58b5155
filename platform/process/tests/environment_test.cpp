// The Windows-style environment overlay.
#include "platform/process/environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace platform {
namespace {

// Drives the variable overlay through its public calls: a test sets or removes a variable, then
// checks the lookup, the split path list, or the block of NAME=value strings meant for a child.
// The helper compares whole entries, so a hit proves the spelling of the name as well as the
// value. Overlay changes last as long as the process, so the tests that change Path put it back at
// the end.
bool contains(const std::vector<std::string>& block, const std::string& entry) {
  return std::find(block.begin(), block.end(), entry) != block.end();
}

TEST(Environment, NamesMatchWithoutRegardToCase) {
  ::setenv("Dune9xTestVar", "host", 1);
  EXPECT_EQ(get_environment_variable("DUNE9XTESTVAR"), "host");
  ASSERT_TRUE(set_environment_variable("dune9xtestvar", "changed"));
  EXPECT_EQ(get_environment_variable("Dune9xTestVar"), "changed");
  // A child sees the change under the name the variable already had.
  std::vector<std::string> block = environment_block();
  EXPECT_TRUE(contains(block, "Dune9xTestVar=changed"));
  // Both spellings are counted, so a block that kept the host's entry and added a second one for
  // the change would give 2 and fail.
  EXPECT_EQ(std::count_if(block.begin(), block.end(),
                          [](const std::string& e) { return e.rfind("Dune9xTestVar=", 0) == 0 || e.rfind("dune9xtestvar=", 0) == 0; }),
            1);
}

TEST(Environment, RemovedVariableIsGoneForChildrenToo) {
  ::setenv("DUNE9X_GONE", "x", 1);
  ASSERT_TRUE(set_environment_variable("dune9x_gone", std::nullopt));
  EXPECT_EQ(get_environment_variable("DUNE9X_GONE"), std::nullopt);
  // With a start position of 0, rfind can match only at the front: it gives 0 when the entry
  // begins with the name, and npos otherwise.
  for (const std::string& entry : environment_block()) EXPECT_NE(entry.rfind("DUNE9X_GONE=", 0), 0u) << entry;
}

TEST(Environment, BadNamesAndValuesChangeNothing) {
  // The explicit length of 3 keeps the NUL inside the string; built from the literal alone it
  // would end after "a".
  const std::string with_nul("a\0b", 3);
  struct Case {
    std::string name;
    std::optional<std::string> value;
  } cases[] = {{"", "v"}, {"A=B", "v"}, {with_nul, "v"}, {"DUNE9X_OK_NAME", with_nul}};
  for (const Case& c : cases) {
    EXPECT_FALSE(set_environment_variable(c.name, c.value ? std::optional<std::string_view>(*c.value) : std::nullopt));
  }
  // This name was valid and only its value was bad, so finding it unset shows that a refused call
  // stores nothing.
  EXPECT_EQ(get_environment_variable("DUNE9X_OK_NAME"), std::nullopt);
}

TEST(Environment, WindowsPathIsKeptApartFromHostPath) {
  ::unsetenv(kWindowsPathHostVariable);
  // Read straight from the C library, past the overlay. An empty result skips the PATH check
  // further down.
  const std::string host_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  EXPECT_EQ(get_environment_variable("Path"), kDefaultWindowsPath);

  std::string extended = std::string("C:\\Program Files\\Common Files\\Kestrelon\\;") + kDefaultWindowsPath;
  ASSERT_TRUE(set_environment_variable("Path", extended));
  EXPECT_EQ(get_environment_variable("PATH"), extended);
  std::vector<std::string> block = environment_block();
  // The Windows list reaches children under a variable of its own, so the same block can still
  // carry the host's PATH unchanged.
  EXPECT_TRUE(contains(block, std::string(kWindowsPathHostVariable) + "=" + extended));
  if (!host_path.empty()) {
    EXPECT_TRUE(contains(block, "PATH=" + host_path));
  }
  set_environment_variable("Path", kDefaultWindowsPath);  // as the cases after this one expect it
}

TEST(Environment, ExtraChangesApplyAfterTheProcessChanges) {
  ASSERT_TRUE(set_environment_variable("DUNE9X_LAYERED", "process"));
  // The lower-case name matches the process's variable, so the value is replaced under the
  // existing spelling instead of being added as a second entry.
  std::vector<std::string> block = environment_block({{"dune9x_layered", "child"}, {"DUNE9X_NEW", "1"}});
  EXPECT_TRUE(contains(block, "DUNE9X_LAYERED=child"));
  EXPECT_TRUE(contains(block, "DUNE9X_NEW=1"));
  EXPECT_EQ(get_environment_variable("DUNE9X_LAYERED"), "process");
}

TEST(Environment, PathEntriesAreSplitAtSemicolons) {
  const std::optional<std::string> before = get_environment_variable("Path");
  // Splitting gives six pieces, three of them empty from the leading, doubled and trailing
  // semicolons. The empty ones are dropped, the quotes come off, and the final backslash of the
  // last folder stays.
  ASSERT_TRUE(set_environment_variable("Path", ";C:\\A;;\"C:\\Program Files\\B\";C:\\C\\;"));
  EXPECT_EQ(windows_path_entries(), (std::vector<std::string>{"C:\\A", "C:\\Program Files\\B", "C:\\C\\"}));
  set_environment_variable("Path", before);  // the program's, for the cases after this one
}

}  // namespace
}  // namespace platform
