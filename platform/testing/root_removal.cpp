// Removing a test's machine root with what the test kept beside it.
#include "platform/testing/root_removal.h"

#include <string>
#include <system_error>
#include <vector>

namespace platform::testing {

void remove_root_and_siblings(const std::filesystem::path& root) {
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  const std::string prefix = root.filename().string() + "-";
  std::vector<std::filesystem::path> siblings;
  for (std::filesystem::directory_iterator it(root.parent_path(), ignored), end; !ignored && it != end;
       it.increment(ignored)) {
    if (it->path().filename().string().starts_with(prefix)) siblings.push_back(it->path());
  }
  for (const std::filesystem::path& sibling : siblings) std::filesystem::remove_all(sibling, ignored);
}

}  // namespace platform::testing
