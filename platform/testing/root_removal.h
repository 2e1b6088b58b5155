// Removing a test's machine root with what the test kept beside it.
#pragma once

#include <filesystem>

namespace platform::testing {

// Removes `root` and every `<root>-<anything>` beside it (reports, copies a
// test keeps off its root's disk): the root's unique name makes them its own.
void remove_root_and_siblings(const std::filesystem::path& root);

}  // namespace platform::testing
