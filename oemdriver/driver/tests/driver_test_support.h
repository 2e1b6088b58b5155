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

// Puts the process's driver state back to what a fresh load has.
void ResetDriverState();

// Sends level-1 lines, unbuffered, to C:\logs\TRDrv.txt of a machine root,
// and reads that file.
void EnableDebugLog(const platform::MachineRoot& root);
std::string ReadDebugLog(const platform::MachineRoot& root);
// How often `text` occurs in `log`.
std::size_t CountLines(const std::string& log, const std::string& text);

class DriverTest : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  void EnableLog() { EnableDebugLog(root()); }
  std::string LogText() const { return ReadDebugLog(root()); }

  // A device list with one scripted device (and the DUNE9X model), made current.
  ScriptedIo& InstallScriptedDevice();
};

}  // namespace oem::testing
