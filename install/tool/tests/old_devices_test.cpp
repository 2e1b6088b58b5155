// Old imaging devices, their published INFs, the ISIS files and ghost scanner nodes removed.
#include "install/tool/old_devices.h"

#include "install/tool/inf_lookups.h"
#include "install/tool/rollback_record.h"
#include "install/tool/tests/device_fixture.h"
#include "platform/files/file_handle.h"

namespace installer {
namespace {

constexpr const char* kInf9x = "C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\Drivers\\DUNE9X.inf";
constexpr const char* kInf7 = "C:\\Program Files (x86)\\Kestrelon\\DUNE7\\Drivers\\DUNE7.inf";

// The tests build a machine from two model INFs, the ISIS files they list, and devices added one
// by one, then call one removal function and look at what is left. Many checks are about what must
// stay: devices of other models, shared files, files outside the ISIS folder, and a published INF
// in the Windows 2000 mode.
class OldDevicesTest : public testing::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // Besides a file of its own and a shared one, the list holds a line without a comma and two
    // that lead out of the ISIS folder, one through ".." and one through a linked folder.
    Write(kInf9x, testing::ModelInf("DUNE9X", "Kestrelon Duneskipper 9X",
                                    "DUNE9X/DUNE9X.pwi,DUNE9X.pwi\nShared/common.dll,common.dll\nnocomma.txt\n"
                                    "..\\..\\System32\\kernel.dll,x\nLinked/evil.dll,x\n"));
    Write(kInf7, testing::ModelInf("DUNE7", "Kestrelon Duneskipper 7", "Shared/common.dll,common.dll\n"));
    // The files that must survive exist as well, so a wrong deletion shows.
    for (const char* file : {"C:\\Windows\\ZARARAR\\DUNE9X\\DUNE9X.pwi", "C:\\Windows\\ZARARAR\\Shared\\common.dll",
                             "C:\\Windows\\ZARARAR\\nocomma.txt", "C:\\Windows\\System32\\kernel.dll",
                             "C:\\Windows\\Fonts\\evil.dll"}) {
      Write(file, "x");
    }
    // The path Linked/evil.dll has no ".." in it and still ends in C:\Windows\Fonts, so comparing
    // path text alone would not keep the file from deletion.
    std::filesystem::create_directory_symlink(Host("C:\\Windows\\Fonts"), Host("C:\\Windows\\ZARARAR\\Linked"));
  }
};

// A value has room for 64 bytes with its closing zero: 63 characters fit, 64 are not returned at
// all instead of being cut. The size in the log counts that zero too, so 'abc' gives 4.
TEST_F(OldDevicesTest, FindINFStringInfoReadsShortValuesOnly) {
  Write("C:\\Drivers\\long.inf", "[Version]\nSignature=\"$Windows NT$\"\n[Strings]\nShort=\"abc\"\nLong=\"" +
                                     std::string(64, 'x') + "\"\nFits=\"" + std::string(63, 'y') + "\"\n");
  EXPECT_EQ(FindINFStringInfo("C:\\Drivers\\long.inf", "Short"), "abc");
  EXPECT_EQ(FindINFStringInfo("C:\\Drivers\\long.inf", "Fits"), std::string(63, 'y'));
  EXPECT_EQ(FindINFStringInfo("C:\\Drivers\\long.inf", "Long"), std::nullopt);
  EXPECT_EQ(FindINFStringInfo("C:\\Drivers\\long.inf", "Missing"), std::nullopt);
  EXPECT_EQ(FindINFStringInfo("C:\\Drivers\\none.inf", "Short"), std::nullopt);
  EXPECT_NE(Log().find("FindINFStringInfo found 'abc' dwSize=4"), std::string::npos);
}

// The device's description must contain the INF's, not the other way round: "NEW KESTRELON
// DUNESKIPPER 9X (USB)" matches, while the shorter "Kestrelon Duneskipper 9" does not.
TEST_F(OldDevicesTest, ContainmentMatchWithoutCase) {
  struct Case {
    const char* description;
    bool removed;
  };
  const Case cases[] = {
      {"Kestrelon Duneskipper 9X", true},
      {"NEW KESTRELON DUNESKIPPER 9X (USB)", true},
      {"Kestrelon Duneskipper 9", false},
      {"Kestrelon Duneskipper 7", false},
      {"", false},  // a device without a description is passed over
      {"Kestrelon Duneskipper 9X with a description far longer than the two hundred and sixty bytes that the "
       "read of a device description has room for, so it is not read at all and the device stays where it is",
       false},
  };
  int n = 0;
  for (const Case& c : cases) AddImagingDevice(n++, c.description, "DUNE9X", kInf9x);
  EXPECT_EQ(INFUninstall(false, kInf9x), 0u);
  std::vector<std::string> kept = ImagingDevices();
  for (int i = 0; i < n; ++i) {
    const bool present = std::find(kept.begin(), kept.end(), "ROOT\\IMAGE\\" + std::string(4 - std::to_string(i).size(), '0') +
                                                                 std::to_string(i)) != kept.end();
    EXPECT_EQ(present, !cases[i].removed) << cases[i].description;
  }
  EXPECT_FALSE(Exists("C:\\Windows\\INF\\oem0.inf"));
}

// DeleteOldDevices stops after one match, so one of two equal devices remains. INFUninstall goes
// through all matches, and its first argument decides whether the published INF is kept.
TEST_F(OldDevicesTest, Windows2000KeepsTheInfAndFirstMatchOnlyBeforeInstall) {
  AddImagingDevice(0, "Kestrelon Duneskipper 9X", "DUNE9X", kInf9x);
  AddImagingDevice(1, "Kestrelon Duneskipper 9X", "DUNE9X");
  std::string published;
  // The published name is looked up while the INF is still there, since the check after the
  // removal needs it.
  ASSERT_EQ(platform::find_published_inf(root(), kInf9x, published), 0u);
  EXPECT_EQ(DeleteOldDevices(kInf9x), 0u);
  EXPECT_EQ(ImagingDevices().size(), 1u);
  EXPECT_FALSE(Exists("C:\\Windows\\INF\\" + published));

  AddImagingDevice(2, "Kestrelon Duneskipper 9X", "DUNE9X", kInf9x);
  // The INF was published anew with device 2, so its name is looked up again.
  ASSERT_EQ(platform::find_published_inf(root(), kInf9x, published), 0u);
  EXPECT_EQ(INFUninstall(true, kInf9x), 0u);
  EXPECT_TRUE(ImagingDevices().empty());
  EXPECT_TRUE(Exists("C:\\Windows\\INF\\" + published));
  EXPECT_NE(Log().find("Win2000"), std::string::npos);
  EXPECT_EQ(INFUninstall(false, kInf9x), 0xFFFFFFFFu);  // nothing left to remove
}

// Before an install the device is kept in the run's rollback record first;
// one that can't be kept (the record's folder is gone) stays.
TEST_F(OldDevicesTest, ADeviceRemovedBeforeAnInstallIsKeptFirst) {
  const std::string node = AddImagingDevice(0, "Kestrelon Duneskipper 9X", "DUNE9X", kInf9x);
  RollbackRecord unwritable("C:\\NoSuchFolder", "DUNE9X");
  EXPECT_EQ(DeleteOldDevices(kInf9x, &unwritable), 0xFFFFFFFFu);
  // A failed write of the record stops the removal as a whole: the device and its published INF
  // are both still there.
  EXPECT_EQ(ImagingDevices(), std::vector<std::string>{node});
  EXPECT_TRUE(Exists("C:\\Windows\\INF\\oem0.inf"));

  // Writing a file creates C:\Temp, the folder the second record goes into.
  Write("C:\\Temp\\keep.txt", "");
  RollbackRecord record("C:\\Temp", "DUNE9X");
  ASSERT_TRUE(record.begin(true));
  EXPECT_EQ(DeleteOldDevices(kInf9x, &record), 0u);
  EXPECT_TRUE(ImagingDevices().empty());
  // The record is a file named after the model, and it must hold both the device's instance and
  // the package it came from.
  std::ifstream in(Host("C:\\Temp\\DUNE9X.RB"));
  const std::string kept{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(kept.find("InstanceId=" + node), std::string::npos) << kept;
  EXPECT_NE(kept.find("Package=" + std::string(kInf9x)), std::string::npos) << kept;
}

// An empty text is contained in every text, so a plain containment match would remove each imaging
// device, other makers' included. Both functions have to report that nothing was removed.
TEST_F(OldDevicesTest, EmptyDescriptionRemovesNothing) {
  Write("C:\\Drivers\\empty.inf", testing::ModelInf("DUNE9X", "", ""));
  AddImagingDevice(0, "Kestrelon Duneskipper 9X", "DUNE9X", kInf9x);
  AddImagingDevice(1, "Another maker's scanner", "OTHER");
  EXPECT_EQ(INFUninstall(false, "C:\\Drivers\\empty.inf"), 0xFFFFFFFFu);
  EXPECT_EQ(DeleteOldDevices("C:\\Drivers\\empty.inf"), 0xFFFFFFFFu);
  EXPECT_EQ(ImagingDevices().size(), 2u);
  EXPECT_TRUE(Exists("C:\\Windows\\INF\\oem0.inf"));
}

TEST_F(OldDevicesTest, IsisFilesSharedStayOthersGoNothingOutsideIsTouched) {
  std::vector<IsisFile> list = GetISISFileListFromINF(kInf9x);
  // The two lines that lead out of the folder are still in the list; they are refused when
  // RemoveISIS comes to delete them.
  ASSERT_EQ(list.size(), 4u);  // the line without a comma is not listed
  // Forward slashes from the INF come back as backslashes.
  EXPECT_EQ(list[0].path, "DUNE9X\\DUNE9X.pwi");

  // common.dll is kept because an installed device's INF lists it too.
  AddImagingDevice(0, "Kestrelon Duneskipper 7", "DUNE7", kInf7);  // still installed, shares common.dll
  RemoveISIS(kInf9x);
  EXPECT_FALSE(Exists("C:\\Windows\\ZARARAR\\DUNE9X\\DUNE9X.pwi"));
  EXPECT_FALSE(Exists("C:\\Windows\\ZARARAR\\DUNE9X"));
  EXPECT_TRUE(Exists("C:\\Windows\\ZARARAR\\Shared\\common.dll"));
  EXPECT_TRUE(Exists("C:\\Windows\\ZARARAR\\nocomma.txt"));
  EXPECT_TRUE(Exists("C:\\Windows\\System32\\kernel.dll"));
  EXPECT_TRUE(Exists("C:\\Windows\\Fonts\\evil.dll"));
  EXPECT_TRUE(Exists("C:\\Windows\\ZARARAR"));  // not empty
  EXPECT_NE(Log().find("does not lie inside"), std::string::npos);

  // Once the other model is gone its file goes too; the folder stays while not empty.
  platform::remove_device(root(), "ROOT\\IMAGE\\0000");
  // The INF of DUNE7 is still on the disk, so what counts is the installed device and not the
  // file. This second run also has to get past DUNE9X.pwi, which is already gone.
  RemoveISIS(kInf9x);
  EXPECT_FALSE(Exists("C:\\Windows\\ZARARAR\\Shared\\common.dll"));
}

// Four nodes are seeded: two for DUNE9X, one as a USB device and one as its storage disk, one for
// DUNE7 and one of another vendor. The count must go from 4 to 2 to 1, with the other vendor's
// node left.
TEST_F(OldDevicesTest, GhostNodesPerModel) {
  int number = 0;
  auto seed = [&](const std::string& path) {
    platform::SeededNode node;
    node.interface_path = path;
    // The driver key is the class id after the last '#' and a running number, as in
    // {a5dcbf10-6530-11d2-901f-00c04fb951ed}\0000, so no two nodes share a key.
    node.driver_key = path.substr(path.rfind('#') + 1) + "\\000" + std::to_string(number++);
    ASSERT_EQ(platform::seed_device_node(root(), node), 0u);
  };
  seed("\\\\?\\usb#vid_e7a2&pid_04dd#SER9#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  seed("\\\\?\\usbstor#disk&ven_kestreln&prod_duneskipper_9x&rev_0100#SER9&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
  seed("\\\\?\\usb#vid_e7a2&pid_04d3#SER7#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  seed("\\\\?\\usb#vid_1234&pid_5678#OTHER#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  auto all = [&] {
    std::vector<platform::DeviceNode> nodes;
    platform::list_device_nodes(root(), "", platform::kDigcfAllClasses, nodes);
    return nodes.size();
  };
  ASSERT_EQ(all(), 4u);
  RemoveGhostStorageDevices("dune9x");  // exact model codes only
  RemoveGhostStorageDevices("DUNE5");
  EXPECT_EQ(all(), 4u);
  RemoveGhostStorageDevices("DUNE9X");
  EXPECT_EQ(all(), 2u);
  RemoveGhostStorageDevices("DUNE7");
  EXPECT_EQ(all(), 1u);
}

}  // namespace
}  // namespace installer
