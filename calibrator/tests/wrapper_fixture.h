// A machine root with one scanner whose HAL is the recording fake and
// whose settings plug-in is installed where the package installs it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "calibrator/tests/tool_bitness.h"
#include "hal/interface/mrvhal_codes.h"
#include "platform/com/guid.h"
#include "platform/files/path_mapping.h"
#include "platform/registry/registry_key.h"
#include "settings_ui/testing/fake_mrvhal.h"
#include "settings_ui/tests/package_table.h"
#include "settings_ui/tests/qt_page_test.h"

namespace calibrator::testing {

using settings_ui::testing::FakeHalAnswer;
using settings_ui::testing::FakeHalCall;

// Gives each test a scanner made of registry values, a recording fake HAL and an installed plug-in
// file. SetUp registers the fake with the shared script, copies the plug-in and then declares the
// process x86; TearDown undoes the registration and the bitness before the base class cleans up.
// Tests add devices with AddDevice, run the wrapper, and compare what the script recorded through
// Methods.
inline constexpr const char* kClassKey = "SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
// Carries the same GUID as the class key, in lower case.
inline constexpr const char* kSymbolic = "\\\\?\\usb#vid_1234&pid_5678#unit#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

class WrapperFixture : public settings_ui::testing::QtPageTest {
 protected:
  void SetUp() override {
    QtPageTest::SetUp();
    m_Registration = std::make_unique<settings_ui::testing::FakeHalRegistration>(m_Script);
    // Where the package's file table installs the plug-in.
    const platform::MappedPath plugin =
        platform::map_windows_path(settings_ui::testing::PackageInstallPath("DUNE9XQK.dll"));
    // A failed assertion leaves SetUp here, with m_Bitness still empty; resetting it in TearDown
    // is then a no-op.
    ASSERT_TRUE(plugin);
    std::filesystem::create_directories(plugin.host().parent_path());
    // copy_file makes no folders, hence the line before, and it throws if the target exists, so
    // each test needs a root without the plug-in.
    std::filesystem::copy_file(PLUGIN_FILE, plugin.host());
    // The wrapper runs here as in the tool, an x86 program.
    m_Bitness.emplace();
  }
  void TearDown() override {
    m_Registration.reset();
    m_Bitness.reset();
    QtPageTest::TearDown();
  }
  // A device key; values named in `skip` are left out.
  void AddDevice(const std::string& subkey, const std::string& friendlyName, const std::string& symbolic = kSymbolic,
                 const std::string& skip = "") {
    platform::RegistryKey key;
    // On failure this returns from AddDevice only; the calling test runs on unless it checks for
    // fatal failures itself.
    ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .create(std::string(kClassKey) + "\\" + subkey, platform::kKeyAllAccess, key),
              platform::kErrorSuccess);
    const std::pair<const char*, std::string> values[] = {
        {"SymbolicName", symbolic},
        {"HAL_CLSID", "{0D1E2F30-4152-6374-8596-A7B8C9DAEBFC}"},
        {"INPROC_CLSID", platform::to_string(settings_ui::testing::kFakeMRVHALClass)},
        {"HAL_MODEL", "DUNE9X"},
        {"FriendlyName", friendlyName},
        {"Vendor", "Kestrelon"},
        {"CONFIG_UI", "DUNE9XQK.dll"},
    };
    for (const auto& [name, value] : values) {
      // `skip` is compared whole with each name, so it can leave out one value per call:
      // "CONFIG_UI" writes the other six and gives a device that names no plug-in.
      if (skip != name) key.set_string(name, value);
    }
  }
  // The recorded calls in order. A "Control" call appears as the decimal text of its control code,
  // so different controls can be told apart; other calls appear under their method name.
  std::vector<std::string> Methods() const {
    std::vector<std::string> methods;
    for (const FakeHalCall& call : m_Script->Calls()) {
      methods.push_back(call.method == "Control" ? std::to_string(hal::control_code(call.code)) : call.method);
    }
    return methods;
  }

  // Optional so that the x86 declaration starts late in SetUp and ends in TearDown, not with the
  // fixture object's own life.
  std::optional<ToolBitness> m_Bitness;
  // Shared with the registration, so a test reads here the calls made through the fake.
  std::shared_ptr<settings_ui::testing::FakeHalScript> m_Script =
      std::make_shared<settings_ui::testing::FakeHalScript>();
  std::unique_ptr<settings_ui::testing::FakeHalRegistration> m_Registration;
};

}  // namespace calibrator::testing
