// A fresh machine root for the installer's tests, with the recording
// stand-ins in place of RegSvr32.exe and net.exe, and small helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/temp_machine_root.h"

namespace installer::testing {

inline constexpr const char* kToolFolder = "C:\\Temp\\Install";

class InstallerTest : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override;
  // Stops the services a test named in `services_`, so none outlives its root.
  void TearDown() override;

  // Installs the stand-in at `windows_path` as a service named after the
  // file, optionally started.
  void InstallShimService(std::string_view windows_path, bool start, std::string name = "",
                          std::uint32_t start_type = 3);
  bool IsRunning(std::string_view service) const;
  bool IsInstalled(std::string_view service) const;

  // Writes a file holding an ELF image stamped with `version` (none when
  // empty) and `payload`, so copies can be told apart.
  void WriteVersionedFile(std::string_view windows_path, std::string_view version, std::string_view payload = "") const;
  void WriteText(std::string_view windows_path, std::string_view text) const;
  std::string ReadText(std::string_view windows_path) const;
  bool Exists(std::string_view windows_path) const;
  // Places the recording stand-in at a Windows path.
  void InstallShim(std::string_view windows_path) const;
  // Each run of a stand-in named `file_name`: its arguments, then "cwd=...".
  std::vector<std::vector<std::string>> Records(std::string_view file_name) const;
  std::string Log(std::string_view file_name) const;

  std::vector<std::string> services_;
};

}  // namespace installer::testing
