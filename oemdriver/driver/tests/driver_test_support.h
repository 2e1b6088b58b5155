// Helpers of the driver tests: a clean driver state per test, the debug log
// written to a known file, and a scripted device made current.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "oemdriver/command/tests/scripted_io.h"
#include "oemdriver/driver/driver_state.h"
#include "platform/testing/temp_machine_root.h"

namespace oem::testing {

class DriverTest : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sends level-1 lines, unbuffered, to C:\logs\TRDrv.txt of the test root.
  void EnableLog();
  std::string LogText() const;
  std::filesystem::path LogFile() const;

  // A device list with one scripted device (and the DUNE9X model), made current.
  ScriptedIo& InstallScriptedDevice();
};

// Puts the process's driver state back to what a fresh load has.
void ResetDriverState();

}  // namespace oem::testing
