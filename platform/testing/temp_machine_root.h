// A temporary machine root for one test: created empty, named in DUNE9X_ROOT
// for this process and its children, and removed again at the end.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/machine/machine_root.h"

namespace platform::testing {

class TempMachineRoot {
 public:
  TempMachineRoot();
  ~TempMachineRoot();
  TempMachineRoot(const TempMachineRoot&) = delete;
  TempMachineRoot& operator=(const TempMachineRoot&) = delete;

  const MachineRoot& root() const { return root_; }
  const std::filesystem::path& directory() const { return root_.directory(); }

 private:
  MachineRoot root_;
};

// Base fixture: every test case gets its own machine root.
class MachineRootTest : public ::testing::Test {
 protected:
  const MachineRoot& root() const { return temp_.root(); }

 private:
  TempMachineRoot temp_;
};

}  // namespace platform::testing
