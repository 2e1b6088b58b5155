// A machine with the log folder, an installer database and a session on it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/files/known_folders.h"
#include "platform/files/path_mapping.h"
#include "platform/installer/msi_api.h"
#include "platform/testing/temp_machine_root.h"

namespace custom_actions::testing {

// Gives each test a temporary machine root with C:\Log, an installer database and an open session
// in the Immediate phase. SetUp creates the database before it calls open_session, which needs the
// file's path; a test may call open_session again to work in another phase. TearDown gives up the
// handle first and then expects no open MSI handles, so a test that keeps one of its own fails
// there. The helpers bytes, exists, write and log all reach their files through host, which maps a
// Windows path into the root.
class ToolboxTest : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::create_windows_directories("C:\\Log", root()), platform::kErrorSuccess);
    database_ = root().directory() / "product.db";
    platform::create_installer_database(database_);
    open_session(platform::InstallPhase::Immediate);
  }
  void TearDown() override {
    handle_.reset();
    EXPECT_EQ(platform::open_msi_handle_count(), 0u) << "a handle leaked";
  }
  void open_session(platform::InstallPhase phase) {
    session_ = std::make_shared<platform::InstallerSession>(database_, phase);
    handle_.reset(platform::open_session_handle(session_));
  }

  std::filesystem::path host(std::string_view windows_path) const {
    return platform::map_windows_path(windows_path, root()).host();
  }
  std::vector<std::uint8_t> bytes(std::string_view windows_path) const {
    std::ifstream in(host(windows_path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  bool exists(std::string_view windows_path) const {
    std::error_code ec;
    // Looks at the entry itself, so a link whose target is gone still counts as present; a failed
    // lookup gives false and doesn't throw.
    return std::filesystem::exists(std::filesystem::symlink_status(host(windows_path), ec));
  }
  void write(std::string_view windows_path, std::string_view text) const {
    std::filesystem::create_directories(host(windows_path).parent_path());
    std::ofstream(host(windows_path), std::ios::binary) << text;
  }
  std::string log() const {
    std::ifstream in(host("C:\\Log\\CustomActions.log"));
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::string common_app_data() const { return platform::known_folder_path(platform::KnownFolder::CommonAppData); }

  std::filesystem::path database_;
  std::shared_ptr<platform::InstallerSession> session_;
  platform::ScopedMsiHandle handle_;
};

}  // namespace custom_actions::testing
