// Temporary machine roots for tests.
#include "platform/testing/temp_machine_root.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/sync/named_store.h"

namespace platform::testing {

namespace {

std::filesystem::path make_temp_directory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "dune9x-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  return pattern;
}

}  // namespace

TempMachineRoot::TempMachineRoot() : root_(make_temp_directory()) {
  root_.prepare();
  ::setenv(MachineRoot::kEnvironmentVariable, root_.directory().c_str(), 1);
}

TempMachineRoot::~TempMachineRoot() {
  ::unsetenv(MachineRoot::kEnvironmentVariable);
  std::error_code ignored;
  std::filesystem::remove_all(root_.directory(), ignored);
  // The test's kernel objects that nobody holds now go with its root.
  sync_detail::sweep_stale_named_objects();
}

}  // namespace platform::testing
