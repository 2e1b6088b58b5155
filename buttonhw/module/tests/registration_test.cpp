// JLDUNE9X as a loaded module: what registration writes, found by its
// category from a 32-bit host, per-user registration and unregistration.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "buttonhw/module/hardware_interface.h"
#include "platform/base/bitness.h"
#include "platform/com/class_registry.h"
#include "platform/com/component_categories.h"
#include "platform/modules/module_loader.h"
#include "platform/registry/registry_key.h"
#include "platform/testing/install_file.h"
#include "platform/testing/registry_keys.h"
#include "platform/testing/temp_machine_root.h"

namespace {

using namespace platform;

// Loads the real module, calls its exported functions and checks the registry they leave behind.
// The fixture places the file at this path under the test's machine root, loads it and looks up
// the exports. The tests then install, read back keys and values, create a scanner and uninstall.
// Machine-wide and per-user installs are held to the same two key sets, one for after registration
// and one for after removal. This path is also the value expected under InprocServer32.
constexpr const char* kModulePath = "C:\\Program Files (x86)\\Kestrelon\\Jumplink 4.0\\Hardware\\JLDUNE9X.dll";
// Written without Wow6432Node: Read reaches the 32-bit view through its access flag, while
// ExpectedKeys adds the prefix because it lists the stored keys.
constexpr const char* kClassKey = "CLSID\\{E3D53E14-75C1-4C41-BD0C-8602E8607A17}";
constexpr const char* kLibKey = "TypeLib\\{9519FD02-B511-4640-9CA3-5FFD1C9E8371}";
constexpr const char* kAppId = "AppID\\{03A40C79-62A0-4451-8CC0-7FF6D35A956A}";

// The full set of keys below the classes root, parents included. It is compared for equality, so
// an extra key fails a test just as a missing one does. Only the CLSID branch lies under
// Wow6432Node; AppID, ProgIDs and TypeLib do not.
std::set<std::string> ExpectedKeys() {
  const std::string clsid = std::string("Wow6432Node\\") + kClassKey;
  const std::string prog = "KesJL4.Hardware.DUNE9X";
  const std::string lib = kLibKey;
  return {"AppID",
          kAppId,
          "AppID\\JLDUNE9X.DLL",
          prog,
          prog + "\\CLSID",
          prog + "\\CurVer",
          prog + ".1",
          prog + ".1\\CLSID",
          "TypeLib",
          lib,
          lib + "\\1.0",
          lib + "\\1.0\\0",
          lib + "\\1.0\\0\\win32",
          lib + "\\1.0\\FLAGS",
          "Wow6432Node",
          "Wow6432Node\\CLSID",
          clsid,
          clsid + "\\Implemented Categories",
          clsid + "\\Implemented Categories\\{7E8EE208-5384-4bcf-8DA0-5F4ECA43D2A0}",
          clsid + "\\InprocServer32",
          clsid + "\\ProgID",
          clsid + "\\TypeLib",
          clsid + "\\VersionIndependentProgID"};
}

// Shared parents stay.
const std::set<std::string> kLeftBehind = {"AppID", "TypeLib", "Wow6432Node", "Wow6432Node\\CLSID"};

class HardwareModule : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    // The file has to be in place before Library::load looks for it by path.
    platform::testing::install_file(root(), JLDUNE9X_MODULE, kModulePath);
    module_ = Library::load(kModulePath);
    ASSERT_TRUE(module_);
    get_class_object_ = module_->function<DllGetClassObjectFunction>("DllGetClassObject");
    can_unload_ = module_->function<DllCanUnloadNowFunction>("DllCanUnloadNow");
    register_ = module_->function<DllRegisterServerFunction>("DllRegisterServer");
    unregister_ = module_->function<DllRegisterServerFunction>("DllUnregisterServer");
    install_ = module_->function<HRESULT(std::int32_t, const char16_t*)>("DllInstall");
    // A failed assertion in SetUp keeps the test body from running, so the tests call these
    // pointers without checking them.
    ASSERT_TRUE(get_class_object_ && can_unload_ && register_ && unregister_ && install_);
  }
  void TearDown() override {
    // The bitness is a setting of the whole process. A test that stops at a failed assertion while
    // it is X86 would otherwise pass it on to the next one.
    set_process_bitness(Bitness::X64);
    CoFreeUnusedLibraries();
  }
  // Reads through the 32-bit view. The default `value` of "" names the key's default value, and a
  // missing key or value reads as "".
  static std::string Read(RootKey root, const std::string& key, const char* value = "") {
    return read_string_or(root, key, value, "", kKeyWow64_32Key);
  }

  // Keeps the library loaded. The function pointers below point into it and are good only as long
  // as it is held.
  std::optional<Library> module_;
  DllGetClassObjectFunction* get_class_object_ = nullptr;
  DllCanUnloadNowFunction* can_unload_ = nullptr;
  DllRegisterServerFunction* register_ = nullptr;
  DllRegisterServerFunction* unregister_ = nullptr;
  HRESULT (*install_)(std::int32_t, const char16_t*) = nullptr;
};

TEST_F(HardwareModule, TheClassObjectMakesScannersAndTheModuleStaysWhileOneLives) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(get_class_object_(CLSID_Scanner_DUNE9X, IClassFactory::kIid, factory.put_void()), S_OK);
  ComPtr<IHardwareInterface> scanner;
  ASSERT_EQ(factory->CreateInstance(nullptr, IHardwareInterface::kIid, scanner.put_void()), S_OK);
  // Released first so that the scanner alone accounts for the S_FALSE that follows.
  factory.reset();
  EXPECT_EQ(can_unload_(), S_FALSE);
  scanner.reset();
  EXPECT_EQ(can_unload_(), S_OK);
  ComPtr<IClassFactory> other;
  // A class the module does not have is refused even though the interface asked for is a valid
  // one.
  EXPECT_EQ(get_class_object_(guid("{00000000-1111-2222-3333-444444444444}"), IClassFactory::kIid, other.put_void()),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(get_class_object_(CLSID_Scanner_DUNE9X, IClassFactory::kIid, nullptr), E_POINTER);
}

TEST_F(HardwareModule, RegistrationIsFoundByCategoryFromA32BitHost) {
  // "users" merely begins with the switch word. A prefix match would register per user, and the
  // LocalMachine check below would fail.
  ASSERT_EQ(install_(1, u"users"), S_OK) << "not the per-user switch";
  EXPECT_EQ(platform::testing::keys_below(RootKey::LocalMachine, "SOFTWARE\\Classes"), ExpectedKeys());
  EXPECT_EQ(Read(RootKey::ClassesRoot, kClassKey), "Scanner_DUNE9X Class");
  EXPECT_EQ(Read(RootKey::ClassesRoot, std::string(kClassKey) + "\\InprocServer32"), kModulePath);
  EXPECT_EQ(Read(RootKey::ClassesRoot, std::string(kClassKey) + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(Read(RootKey::ClassesRoot, std::string(kClassKey) + "\\TypeLib"), "{9519FD02-B511-4640-9CA3-5FFD1C9E8371}");
  EXPECT_EQ(Read(RootKey::ClassesRoot, std::string(kClassKey) + "\\ProgID"), "KesJL4.Hardware.DUNE9X.1");
  // Read without the 32-bit flag, since the ProgID and AppID keys lie outside Wow6432Node.
  EXPECT_EQ(read_string_or(RootKey::ClassesRoot, "KesJL4.Hardware.DUNE9X\\CurVer", "", ""), "KesJL4.Hardware.DUNE9X.1");
  EXPECT_EQ(read_string_or(RootKey::ClassesRoot, "KesJL4.Hardware.DUNE9X.1\\CLSID", "", ""),
            "{E3D53E14-75C1-4C41-BD0C-8602E8607A17}");
  EXPECT_EQ(read_string_or(RootKey::ClassesRoot, kAppId, "", ""), "JLDUNE9X");
  EXPECT_EQ(read_string_or(RootKey::ClassesRoot, "AppID\\JLDUNE9X.DLL", "AppID", ""),
            "{03A40C79-62A0-4451-8CC0-7FF6D35A956A}");
  EXPECT_EQ(EnumClassesOfCategory(CATID_JL4HardwareModules, kKeyWow64_32Key),
            std::vector<CLSID>{CLSID_Scanner_DUNE9X});
  // The class is listed in the 32-bit view alone, so a search of the 64-bit view must not offer
  // it.
  EXPECT_TRUE(EnumClassesOfCategory(CATID_JL4HardwareModules, kKeyWow64_64Key).empty());

  // Poses as a 32-bit host for the creation below, as the class is registered for that view only.
  set_process_bitness(Bitness::X86);
  ComPtr<IHardwareInterface> scanner;
  ASSERT_EQ(create_instance(CLSID_Scanner_DUNE9X, CLSCTX_INPROC_SERVER, scanner), S_OK);
  std::int16_t events = 0;
  EXPECT_EQ(scanner->get_EventCount(&events), S_OK);
  EXPECT_EQ(events, 1);
  scanner.reset();
  set_process_bitness(Bitness::X64);

  ASSERT_EQ(register_(), S_OK) << "registering twice is fine";
  // One uninstall clears what two registrations wrote, so registrations are not counted. A null
  // command line is accepted here.
  ASSERT_EQ(install_(0, nullptr), S_OK);
  EXPECT_EQ(platform::testing::keys_below(RootKey::LocalMachine, "SOFTWARE\\Classes"), kLeftBehind);
  EXPECT_TRUE(EnumClassesOfCategory(CATID_JL4HardwareModules, kKeyWow64_32Key).empty());
}

// Last: the per-user switch stays on for the module's life.
TEST_F(HardwareModule, UserInstallRegistersUnderTheUsersClasses) {
  // Upper case shows that the switch is matched regardless of case.
  ASSERT_EQ(install_(1, u"USER"), S_OK);
  EXPECT_EQ(platform::testing::keys_below(RootKey::CurrentUser, "Software\\Classes"), ExpectedKeys());
  // Looks for traces of the module on the machine side, and also passes when there are no keys
  // there at all.
  for (const std::string& key : platform::testing::keys_below(RootKey::LocalMachine, "SOFTWARE\\Classes")) {
    EXPECT_EQ(key.find("KesJL4"), std::string::npos) << key;
    EXPECT_EQ(key.find("CLSID"), std::string::npos) << key;
  }
  // The classes root merges in the user's classes, so the class is found there without a
  // machine-wide entry.
  EXPECT_EQ(Read(RootKey::ClassesRoot, std::string(kClassKey) + "\\InprocServer32"), kModulePath);
  ASSERT_EQ(install_(0, u"user"), S_OK);
  EXPECT_EQ(platform::testing::keys_below(RootKey::CurrentUser, "Software\\Classes"), kLeftBehind);
}

}  // namespace
