// A scanner installed the way its installation does it: the HAL copy is a
// registered service that starts, finds its scanner present and sets the
// device-on event; bad parameters install nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "emulator/host/host_client.h"
#include "platform/devices/device_tree.h"
#include "platform/registry/registry_key.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/sync/kernel_objects.h"
#include "platform/testing/temp_machine_root.h"
#include "tools/device_install/scanner_installation.h"

namespace device_install {
namespace {

using namespace platform;

// Two fixtures-based tests install a scanner into a temporary machine root: one follows the good
// path from installation through service start to the event and an orderly stop, the other feeds
// parameters that must be refused. A third test needs no machine root and checks the file copy on
// its own in a scratch directory. The symbolic name here is shared by the good case and by the
// refusals that vary another field.
constexpr const char* kSymbolicName =
    "\\\\?\\usb#vid_e7a2&pid_04dd#D9XEMU00001#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

class ScannerInstall : public platform::testing::MachineRootTest {};

TEST_F(ScannerInstall, TheInstalledHalServiceRunsWithItsScanner) {
  // The emulated scanner has to answer on this root's run directory before the service starts,
  // since the service is expected to find it.
  emulator::HostClient bus(root().run_dir(), emulator::default_host_program());
  std::string reply;
  ASSERT_TRUE(bus.control("list", reply).ok) << reply;

  InstalledScanner installed;
  // The index "0003" and the number 0 come back in the service name, which is expected to be
  // DUNE9XHK_0003_0.
  ASSERT_EQ(install_scanner(root(), {kSymbolicName, "0003", 0, "DUNE9X #1", DUNE9XHK_PROGRAM}, installed), kErrorSuccess);
  EXPECT_EQ(installed.service_name, "DUNE9XHK_0003_0");
  ServiceConfig config;
  ASSERT_EQ(query_service(installed.service_name, config), kErrorSuccess);
  EXPECT_EQ(config.binary_path, "\"" + installed.hal_path + "\"");

  ASSERT_EQ(start_service(installed.service_name), kErrorSuccess);
  ServiceStatus status;
  ASSERT_EQ(wait_for_service_state(installed.service_name, kServiceRunning, 30000, status), kErrorSuccess);
  // The event name follows from the symbolic name: its vid and pid part in upper case with "&"
  // turned into "_", then the serial after "#", then "_ON". It is opened only once the service
  // reports running.
  Created<Event> on = Event::open("Global\\MRV_VID_E7A2_PID_04DD#D9XEMU00001_ON");
  ASSERT_TRUE(on.ok());
  EXPECT_TRUE(on.object.is_signalled());
  EXPECT_EQ(stop_service_and_wait(installed.service_name, 30000, status), kErrorSuccess);
}

TEST_F(ScannerInstall, BadParametersInstallNothing) {
  InstalledScanner installed;
  // Each row spoils one field and keeps the others acceptable, so a refusal points at that field:
  // no device path, a two-character index, an index with a letter, and 10 for the number.
  const ScannerInstallation cases[] = {
      {"not a path", "0003", 0, "x", DUNE9XHK_PROGRAM},
      {kSymbolicName, "03", 0, "x", DUNE9XHK_PROGRAM},
      {kSymbolicName, "00a3", 0, "x", DUNE9XHK_PROGRAM},
      {kSymbolicName, "0003", 10, "x", DUNE9XHK_PROGRAM},
  };
  for (const ScannerInstallation& c : cases) {
    EXPECT_EQ(install_scanner(root(), c, installed), kErrorInvalidParameter) << c.symbolic_name << " " << c.class_key_index;
  }
  // The query itself must succeed; an empty list then shows that none of the refused calls
  // registered an interface.
  std::vector<DeviceInterface> none;
  EXPECT_EQ(present_device_interfaces(root(), kImagingClassGuid, none), kErrorSuccess);
  EXPECT_TRUE(none.empty());
}


TEST(CopyReplacing, ReplacesWholeAndLeavesAnotherInstallersCopyAlone) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // directory.
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("copy_replacing_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::filesystem::path from = dir / "built";
  const std::filesystem::path to = dir / "DUNE9X.DLL";
  { std::ofstream(from) << "new program"; }
  { std::ofstream(to) << "old"; }
  // Another installer's copy in progress, under the name a shared scheme would use.
  std::filesystem::create_directory(to.string() + ".new");
  // The result converts to true on failure, so EXPECT_FALSE here means that the copy worked.
  EXPECT_FALSE(CopyReplacing(from, to));
  std::ifstream in(to);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "new program");
  EXPECT_TRUE(std::filesystem::is_directory(to.string() + ".new"));
  EXPECT_TRUE(CopyReplacing(dir / "missing", to));  // a failed copy keeps the old file
  EXPECT_TRUE(std::filesystem::exists(to));
  // The three entries are "built", "DUNE9X.DLL" and the "DUNE9X.DLL.new" directory; a temporary
  // file left by either copy would make it four.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 3);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace device_install
