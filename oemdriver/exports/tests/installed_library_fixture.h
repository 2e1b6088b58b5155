// Test fixture: the shipped library installed as "DUNE9X.DLL" in the test
// machine root's system folder, loaded by name and bound as its callers bind
// it, with the emulated scanner behind the installed bridge.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "oemdriver/exports/oem_binding.h"
#include "oemdriver/transport/tests/bridge_device_fixture.h"
#include "platform/testing/install_file.h"

namespace oem::testing {

class InstalledLibraryTest : public BridgeDeviceTest {
 protected:
  void SetUp() override {
    BridgeDeviceTest::SetUp();
    platform::testing::install_file(root(), OEM_LIBRARY_FILE, "C:\\Windows\\System32\\DUNE9X.DLL");
    platform::ModuleError error;
    library_ = platform::Library::load("dune9x.dll", &error);
    ASSERT_TRUE(library_) << error.detail;
    std::string missing;
    ASSERT_TRUE(oem_.Bind(*library_, &missing)) << missing;
  }
  void TearDown() override {
    if (oem_.TerminateDriver != nullptr) oem_.TerminateDriver();
    BridgeDeviceTest::TearDown();
  }

  std::int32_t LastError() {
    std::uint8_t ignored[3] = {};
    std::int32_t code = -1;
    EXPECT_EQ(oem_.GetScannerStatusEx(&ignored[0], &ignored[1], &ignored[2], &code), 1);
    return code;
  }
  int LastStatus() {
    std::uint8_t ignored[3] = {};
    std::uint8_t status = 0;
    EXPECT_EQ(oem_.GetScannerStatus(&ignored[0], &ignored[1], &ignored[2], &status), 1);
    return status;
  }

  std::optional<platform::Library> library_;
  OemLibraryBinding oem_;
};

}  // namespace oem::testing
