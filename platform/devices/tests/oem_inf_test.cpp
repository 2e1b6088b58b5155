// Published INF files: numbering, the same package published once, the
// lookup by original path, and SetupUninstallOEMInf with its in-use check,
// its .pnf and names that would reach outside the INF folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/devices/device_setup.h"
#include "platform/devices/device_tree.h"
#include "platform/devices/oem_inf.h"
#include "platform/files/path_mapping.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/registry_store.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Publishes INF files into the machine's INF folder under numbered names, looks them up by their
// original path and uninstalls them again. The tests write source files through Windows paths
// mapped into the test's machine root, then check both the returned codes and the files on disk.
// Uninstalling depends on the name's form, the flags and whether a device's driver key still names
// the file.
constexpr const char* kImage = "{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

class OemInf : public testing::MachineRootTest {
 protected:
  void write(std::string_view windows_path, const std::string& content) {
    // Cuts the path at its last backslash, so C:\Drivers\A\DUNE9X.inf needs the folder
    // C:\Drivers\A before the file can be opened.
    ASSERT_EQ(create_windows_directories(windows_path.substr(0, windows_path.rfind('\\')), root()), kErrorSuccess);
    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before the next call reads it.
    std::ofstream(map_windows_path(windows_path, root()).value()) << content;
  }
  fs::path inf_folder() { return map_windows_path("C:\\Windows\\INF", root()).value(); }
  std::string publish(std::string_view path) {
    std::string name;
    EXPECT_EQ(publish_oem_inf(root(), path, name), kErrorSuccess) << path;
    return name;
  }
};

TEST_F(OemInf, PublishedOnceEachAndFoundByOriginalPath) {
  write("C:\\Drivers\\A\\DUNE9X.inf", "[Version]\nClass=Image\n");
  write("C:\\Drivers\\B\\DUNE7.inf", "[Version]\nClass=Image\n; other\n");
  EXPECT_EQ(publish("C:\\Drivers\\A\\DUNE9X.inf"), "oem0.inf");
  EXPECT_EQ(publish("C:\\Drivers\\B\\DUNE7.inf"), "oem1.inf");
  // The same source path in other letter case gets its old name back instead of a new oem2.inf.
  EXPECT_EQ(publish("c:\\drivers\\a\\dune9x.INF"), "oem0.inf");

  std::string name;
  ASSERT_EQ(find_published_inf(root(), "C:\\DRIVERS\\B\\dune7.inf", name), kErrorSuccess);
  EXPECT_EQ(name, "oem1.inf");
  EXPECT_EQ(find_published_inf(root(), "C:\\Drivers\\C\\none.inf", name), kErrorFileNotFound);
  EXPECT_EQ(publish_oem_inf(root(), "C:\\Drivers\\C\\none.inf", name), kErrorFileNotFound);
  std::ifstream copy(inf_folder() / "oem1.inf");
  std::string first;
  std::getline(copy, first);
  EXPECT_EQ(first, "[Version]");
}

TEST_F(OemInf, UninstallRemovesTheInfAndItsPnfUnlessInUse) {
  write("C:\\Drivers\\A\\DUNE9X.inf", "[Version]\n");
  ASSERT_EQ(publish("C:\\Drivers\\A\\DUNE9X.inf"), "oem0.inf");
  std::ofstream(inf_folder() / "oem0.PNF") << "precompiled";

  // A node whose driver came from it.
  std::string node, key;
  ASSERT_EQ(create_root_device(root(), "Image", kImage, {"DUNE9X_DRIVER_PNP_ID"}, node), kErrorSuccess);
  ASSERT_EQ(bind_driver(root(), node, {}, key), kErrorSuccess);
  RegistryKey driver;
  ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine, std::make_shared<RegistryStore>(root()))
                .open(std::string(kClassKeyRoot) + key, kKeyAllAccess, driver),
            kErrorSuccess);
  // The binding named no INF, so the test writes the value that the in-use check looks for. Its
  // case differs from the file name to show that the match ignores case.
  ASSERT_EQ(driver.set_string("InfPath", "OEM0.inf"), kErrorSuccess);

  EXPECT_EQ(uninstall_oem_inf(root(), "oem0.inf", 0), kErrorInfInUseByDevices);
  EXPECT_TRUE(fs::exists(inf_folder() / "oem0.inf"));
  // The node and its InfPath are still there; the force flag overrides the in-use check and does
  // not need the device to be removed first.
  ASSERT_EQ(uninstall_oem_inf(root(), "OEM0.INF", kSuoiForceDelete), kErrorSuccess);
  EXPECT_FALSE(fs::exists(inf_folder() / "oem0.inf"));
  EXPECT_FALSE(fs::exists(inf_folder() / "oem0.PNF"));
  std::string name;
  EXPECT_EQ(find_published_inf(root(), "C:\\Drivers\\A\\DUNE9X.inf", name), kErrorFileNotFound);
  EXPECT_EQ(uninstall_oem_inf(root(), "oem0.inf", kSuoiForceDelete), kErrorFileNotFound);
  // Its number is free again.
  EXPECT_EQ(publish("C:\\Drivers\\A\\DUNE9X.inf"), "oem0.inf");
}

TEST_F(OemInf, NamesOutsideThePublishedFormChangeNothing) {
  // The files exist, so the refusals below must come from the names and not from a missing file.
  write("C:\\Windows\\INF\\usb.inf", "system");
  write("C:\\Windows\\secret.inf", "keep");
  write("C:\\Windows\\INF\\oem3.inf", "x");
  // Names without the oem prefix, with path parts, without digits, with a letter for the number,
  // with another extension, with a trailing space, and an empty one. A name of the right form
  // whose file is missing gives kErrorFileNotFound instead.
  const char* bad[] = {
      "usb.inf",  "..\\secret.inf", "oem3.inf\\..\\..\\secret.inf", "C:\\Windows\\INF\\oem3.inf",
      "oem.inf",  "oemx.inf",       "oem3.pnf",                      "oem3.inf ", "",
  };
  for (const char* name : bad) EXPECT_EQ(uninstall_oem_inf(root(), name, kSuoiForceDelete), kErrorInvalidParameter) << name;
  // The name is valid here; the unknown flag alone makes the call fail.
  EXPECT_EQ(uninstall_oem_inf(root(), "oem3.inf", 0x80), kErrorInvalidParameter);
  EXPECT_TRUE(fs::exists(inf_folder() / "usb.inf"));
  EXPECT_TRUE(fs::exists(inf_folder() / "oem3.inf"));
  EXPECT_TRUE(fs::exists(map_windows_path("C:\\Windows\\secret.inf", root()).value()));
}

TEST_F(OemInf, APlantedLinkIsNotFollowed) {
  write("C:\\Windows\\secret.txt", "keep");
  const fs::path target = map_windows_path("C:\\Windows\\secret.txt", root()).value();
  // Nothing has been published yet, so the folder may not exist for the link to go into.
  fs::create_directories(inf_folder());
  fs::create_symlink(target, inf_folder() / "oem5.inf");
  // The name has the right form, but a link does not count as a published file, so the forced
  // delete touches neither a listed INF nor the link's target.
  EXPECT_EQ(uninstall_oem_inf(root(), "oem5.inf", kSuoiForceDelete), kErrorFileNotFound);
  EXPECT_TRUE(fs::exists(target));
  // Publishing skips the taken name rather than writing through the link.
  write("C:\\Drivers\\A\\x.inf", "[Version]\n");
  fs::create_symlink(target, inf_folder() / "oem0.inf");
  EXPECT_EQ(publish("C:\\Drivers\\A\\x.inf"), "oem1.inf");
  std::ifstream kept(target);
  std::string text;
  // Reads the first word, which would be "[Version]" if publishing had written through the link.
  kept >> text;
  EXPECT_EQ(text, "keep");
}

}  // namespace
}  // namespace platform
