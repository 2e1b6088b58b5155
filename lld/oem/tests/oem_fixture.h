// A machine root with the scanner's registry key, its device-on event and a
// fake OEM library installed as DUNE9X.DLL, whose script and call log the
// tests write and read.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sync/kernel_objects.h"
#include "platform/testing/temp_machine_root.h"

namespace lld::testing {

inline constexpr const char* kDevicePath =
    "\\\\?\\usb#vid_e7a2&pid_04dd#5&1a2b3c&0&2#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
inline constexpr std::uint32_t kVendorId = 0xE7A2;
inline constexpr std::uint32_t kProductId = 0x04DD;

class OemFixture : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override;

  // Installs a built fake as the system folder's DUNE9X.DLL.
  void InstallLibrary(const char* built);
  void WriteScript(const std::string& text);
  // The scanner's class key with its SymbolicName and, when not empty, SerialNumber.
  void RegisterDevice(const std::string& serial, const std::string& subkey = "0000");
  // The log's lines since the last call (or the start).
  std::vector<std::string> TakeLog();
  // The calls logged whose line starts with `prefix`.
  std::vector<std::string> Calls(const std::vector<std::string>& log, const std::string& prefix);
  std::string HostPath(const char* name) const;

  platform::Event m_DeviceOn;
  std::size_t m_LogLinesSeen = 0;
};

}  // namespace lld::testing
