// The bridge library as a module: exactly the entry points, installation into
// a machine root under its Windows name, and variants for the host's failure
// paths (no library, a required export missing).
#include <gtest/gtest.h>

#include <filesystem>

#include "emulator/install/bridge_install.h"
#include "emulator/probe/loaded_bridge.h"
#include "platform/testing/temp_machine_root.h"

namespace emulator {
namespace {

class BridgeModule : public platform::testing::MachineRootTest {};

TEST_F(BridgeModule, InstalledUnderItsWindowsName) {
  const auto library = install_bridge(root());
  EXPECT_EQ(library, root().drive_c() / "Windows" / "System32" / "NvUSBScan.dll");
  EXPECT_TRUE(std::filesystem::exists(library.parent_path() / "dune9x-usbhost"));
  LoadedBridge bridge(library);
  EXPECT_TRUE(bridge.complete()) << bridge.error();
  EXPECT_TRUE(bridge.missing().empty());
  // Installing again replaces the files in place.
  EXPECT_EQ(install_bridge(root()), library);
}

TEST_F(BridgeModule, OwnProcAddressesMatchTheExports) {
  LoadedBridge bridge(built_bridge_library());
  ASSERT_TRUE(bridge.complete());
  EXPECT_EQ(bridge.api().GetProcAddress("NvUSB_MemoryRead"), reinterpret_cast<void*>(bridge.api().MemoryRead));
  EXPECT_EQ(bridge.api().GetProcAddress("NvUSB_Nothing"), nullptr);
  EXPECT_EQ(bridge.api().GetProcAddress(nullptr), nullptr);
  EXPECT_EQ(bridge.api().Call(1, nullptr, 0, nullptr, 0), 0);
}

TEST_F(BridgeModule, NoLibrary) {
  LoadedBridge bridge(root().drive_c() / "Windows" / "System32" / "NvUSBScan.dll");
  EXPECT_FALSE(bridge.loaded());
  EXPECT_FALSE(bridge.complete());
  EXPECT_FALSE(bridge.error().empty());
}

TEST_F(BridgeModule, RequiredExportMissing) {
  LoadedBridge bridge(built_bridge_missing_export_library());
  ASSERT_TRUE(bridge.loaded());
  EXPECT_EQ(bridge.missing(), std::vector<std::string>{"NvUSB_MemoryWrite"});
  EXPECT_FALSE(bridge.complete());
}

}  // namespace
}  // namespace emulator
