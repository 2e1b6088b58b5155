// A machine root with the test data source installed, its control half, and
// sessions opened on it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "buttonhw/session/twain_session.h"
#include "framework/twain/testing/test_ds_control.h"
#include "platform/modules/module_loader.h"
#include "platform/testing/temp_machine_root.h"

namespace buttonhw_testing {

// Where the source is installed, as the device value names it.
inline constexpr const char* kSourcePath = "C:\\Windows\\twain_32\\Kestrelon\\DUNE9X\\TESTDS.DS";

// An application identity as the wrapper gives it.
twain::TW_IDENTITY AppIdentity();

// Whether a file is mapped into this process now.
bool IsLoaded(const std::filesystem::path& host_file);

class SourceTest : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  twain::testds::Control& Source() { return *control_; }

  // A session in state 3 under a key reserved and published in the table.
  std::shared_ptr<CTWAINSession> NewSession();
  // A session opened on the source with `script`; fails the test when the
  // open does not answer 0.
  std::shared_ptr<CTWAINSession> OpenSession(const twain::testds::Script& script = {});
  // The sets the source logged, without the three of every open.
  std::vector<twain::testds::SetRecord> SetsAfterOpen() const;

  std::filesystem::path host_source_;

 private:
  std::optional<platform::Library> library_;
  twain::testds::Control* control_ = nullptr;
  std::vector<int> keys_;
};

}  // namespace buttonhw_testing
