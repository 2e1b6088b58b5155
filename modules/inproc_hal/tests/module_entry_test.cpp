// DUNE9XIP as a loaded module: its class object, its interfaces, its
// logging thread's life, its plug-in path and what registration writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "framework/diagnostics/testing/diag_test_setup.h"
#include "hal/interface/mrvhal.h"
#include "modules/inproc_hal/inproc_coclass.h"
#include "modules/inproc_hal/module_interfaces.h"
#include "platform/com/class_registry.h"
#include "platform/modules/module_loader.h"
#include "platform/registry/registry_key.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"
#include "platform/testing/thread_count.h"

namespace inproc_hal {
namespace {

using namespace platform;
using platform::testing::ThreadCount;
using platform::testing::ThreadCountSettled;

constexpr const char* kModulePath = "C:\\Windows\\System32\\DUNE9XIP.dll";
constexpr const char* kClassKey = "CLSID\\{75C90264-6FAB-4C68-91AF-27A8CCBC8D27}";
constexpr const char* kProgId = "MRVHALDUNE9XInProc.MRVHALDUNE9XInProc";

// Goes down depth first; path is empty or ends in a backslash. A key that cannot be opened is left
// out together with everything below it.
void ListKeys(const RegistryKey& key, const std::string& path, std::set<std::string>& out) {
  std::string name;
  for (std::uint32_t i = 0; key.enum_key(i, name) == kErrorSuccess; ++i) {
    RegistryKey child;
    if (key.open(name, kKeyRead, child) != kErrorSuccess) continue;
    out.insert(path + name);
    ListKeys(child, path + name + "\\", out);
  }
}

// Every key under a classes root, as "path" strings.
std::set<std::string> KeysUnder(RootKey root, const std::string& path) {
  std::set<std::string> out;
  RegistryKey key;
  // Opened in the 64-bit view, where Wow6432Node is listed as a plain key, so one walk shows the
  // entries of both bitnesses. A missing root gives an empty set, not a failure.
  if (RegistryKey::predefined(root).open(path, kKeyRead | kKeyWow64_64Key, key) == kErrorSuccess) ListKeys(key, "", out);
  return out;
}

// The entry points are plain addresses inside the DLL and are good only as long as module_ keeps
// it loaded.
class InProcEntryPoints : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    platform::testing::install_file(root(), DUNE9XIP_MODULE, kModulePath);
    module_ = Library::load(kModulePath);
    ASSERT_TRUE(module_);
    get_class_object_ = module_->function<DllGetClassObjectFunction>("DllGetClassObject");
    can_unload_ = module_->function<DllCanUnloadNowFunction>("DllCanUnloadNow");
    register_ = module_->function<DllRegisterServerFunction>("DllRegisterServer");
    unregister_ = module_->function<DllRegisterServerFunction>("DllUnregisterServer");
    install_ = module_->function<HRESULT(std::int32_t, const char16_t*)>("DllInstall");
    ASSERT_TRUE(get_class_object_ && can_unload_ && register_ && unregister_ && install_);
  }
  void TearDown() override { CoFreeUnusedLibraries(); }
  // The factory is released on return, so the object alone keeps the module in use. Null comes
  // back on failure, since only EXPECT can be used here.
  ComPtr<hal::IMRVHAL> NewObject() {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(get_class_object_(CLSID_MRVHALDUNE9XInProc, IClassFactory::kIid, factory.put_void()), S_OK);
    ComPtr<hal::IMRVHAL> object;
    if (factory) {
      EXPECT_EQ(factory->CreateInstance(nullptr, hal::IMRVHAL::kIid, object.put_void()), S_OK);
    }
    return object;
  }

  std::optional<Library> module_;
  DllGetClassObjectFunction* get_class_object_ = nullptr;
  DllCanUnloadNowFunction* can_unload_ = nullptr;
  DllRegisterServerFunction* register_ = nullptr;
  DllRegisterServerFunction* unregister_ = nullptr;
  HRESULT (*install_)(std::int32_t, const char16_t*) = nullptr;
};

TEST_F(InProcEntryPoints, InterfacesInTheirOrderAndDispatchIsTheHal) {
  ComPtr<hal::IMRVHAL> object = NewObject();
  ASSERT_TRUE(object);
  // A raw pointer, so that the addresses can be compared: asking for IDispatch must give the very
  // pointer of the HAL interface. The Release below pays back the reference this query added.
  void* dispatch = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IDispatch, &dispatch), S_OK);
  EXPECT_EQ(dispatch, static_cast<void*>(object.get()));
  object->Release();
  for (const IID& iid : {IMRVModule::kIid, IMRVMemMgr::kIid, IMRVUIModule::kIid}) {
    ComPtr<IUnknown> other;
    EXPECT_EQ(object->QueryInterface(iid, other.put_void()), S_OK);
  }
  ComPtr<IUnknown> none;
  EXPECT_EQ(object->QueryInterface(guid("{00000000-1111-2222-3333-444444444444}"), none.put_void()), E_NOINTERFACE);
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(get_class_object_(guid("{00000000-1111-2222-3333-444444444444}"), IClassFactory::kIid, factory.put_void()),
            CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(InProcEntryPoints, ThePluginLiesBesideTheModule) {
  ComPtr<IMRVUIModule> ui = NewObject().query<IMRVUIModule>();
  ASSERT_TRUE(ui);
  Bstr path;
  ASSERT_EQ(ui->DLLPath(path.put()), S_OK);
  // The plug-in's path has the directory the module was installed in, with only the file name
  // changed.
  EXPECT_EQ(path.to_utf8().value_or(""), "C:\\Windows\\System32\\DUNE9XQK.dll");
  EXPECT_EQ(ui->DLLPath(nullptr), E_FAIL);
}

TEST_F(InProcEntryPoints, LoggingRunsFromTheClassObjectUntilTheModuleIsIdle) {
  namespace diag = framework::diagnostics;
  diag::DiagConfig config = diag::testing::InstallEmitter(root());
  config.SetLevel("DUNE9XIPHAL", "CMRVHALScannerInProc Interface", 7);
  // Saved before the first class object is asked for, because that is when logging starts.
  diag::testing::SaveConfig(root(), config);
#if defined(__SANITIZE_THREAD__)
  // The checks below need exact thread counts, which one extra thread would upset.
  GTEST_SKIP() << "the thread checker starts a thread of its own at times";
#endif
  // Taken with the DLL already loaded, so the one thread more seen below comes from asking for the
  // class object and not from loading.
  const std::size_t before = ThreadCount();
  {
    ComPtr<hal::IMRVHAL> object = NewObject();
    ASSERT_TRUE(object);
    EXPECT_EQ(ThreadCount(), before + 1) << "the module's logging thread";
    // Asking while an object lives must be harmless: the answer is S_FALSE and the logging thread
    // stays, as the next count shows.
    EXPECT_EQ(can_unload_(), S_FALSE);
    EXPECT_EQ(ThreadCount(), before + 1);
  }
  // With the object gone the module is idle, and the logging thread has to end although the DLL is
  // still loaded.
  EXPECT_EQ(can_unload_(), S_OK);
  EXPECT_EQ(ThreadCountSettled(before), before);
  ComPtr<IClassFactory> factory;
  // A class factory alone is enough to bring logging back; no object is created this time.
  ASSERT_EQ(get_class_object_(CLSID_MRVHALDUNE9XInProc, IClassFactory::kIid, factory.put_void()), S_OK);
  EXPECT_EQ(ThreadCount(), before + 1) << "started again";
  factory.reset();
  EXPECT_EQ(can_unload_(), S_OK);
  EXPECT_EQ(ThreadCountSettled(before), before);
  // The object's lines reached the module's own log.
  bool destroyed = false;
  // The destructor's line is among the last an object can log. Finding it shows that logging was
  // still at work when the object went and that its lines were written out before the thread
  // ended.
  for (const auto& line : diag::testing::ReadLog(root(), "Kestrelon", "DUNE9XIPHAL")) {
    destroyed = destroyed || line.message.find("~ctor(ScanInProc)") != std::string::npos;
  }
  EXPECT_TRUE(destroyed);
}

// Paths are relative to the classes root as seen in the 64-bit view. The class key appears twice,
// once plain and once under Wow6432Node, while the AppID and ProgID keys appear once, shared by
// both bitnesses.
std::set<std::string> ExpectedClassKeys() {
  const std::string clsid = kClassKey;
  return {"AppID",
          "AppID\\{4BE10F1F-9A22-4396-8964-334851434247}",
          "AppID\\DUNE9XIP.DLL",
          "CLSID",
          clsid,
          clsid + "\\Implemented Categories",
          clsid + "\\Implemented Categories\\{8457C2BA-C251-4067-96A9-020BBA31B91B}",
          clsid + "\\InprocServer32",
          clsid + "\\ProgID",
          clsid + "\\Programmable",
          clsid + "\\TypeLib",
          clsid + "\\VersionIndependentProgID",
          std::string(kProgId),
          std::string(kProgId) + "\\CLSID",
          std::string(kProgId) + "\\CurVer",
          std::string(kProgId) + ".1",
          std::string(kProgId) + ".1\\CLSID",
          "Wow6432Node",
          "Wow6432Node\\CLSID",
          "Wow6432Node\\" + clsid,
          "Wow6432Node\\" + clsid + "\\Implemented Categories",
          "Wow6432Node\\" + clsid + "\\Implemented Categories\\{8457C2BA-C251-4067-96A9-020BBA31B91B}",
          "Wow6432Node\\" + clsid + "\\InprocServer32",
          "Wow6432Node\\" + clsid + "\\ProgID",
          "Wow6432Node\\" + clsid + "\\Programmable",
          "Wow6432Node\\" + clsid + "\\TypeLib",
          "Wow6432Node\\" + clsid + "\\VersionIndependentProgID"};
}

TEST_F(InProcEntryPoints, RegistrationWritesTheClassForBothBitnessesAndUnregistrationTakesItAway) {
  ASSERT_EQ(register_(), S_OK);
  // Compares the whole set, so a key too many fails as surely as one missing.
  EXPECT_EQ(KeysUnder(RootKey::LocalMachine, "SOFTWARE\\Classes"), ExpectedClassKeys());
  // The values must be the same in both views, down to the path of the DLL.
  for (RegSam view : {kKeyWow64_64Key, kKeyWow64_32Key}) {
    SCOPED_TRACE(view);
    const std::string clsid = kClassKey;
    EXPECT_EQ(read_string_or(RootKey::ClassesRoot, clsid, "", "", view), "MRVHALDUNE9XInProc Class");
    EXPECT_EQ(read_string_or(RootKey::ClassesRoot, clsid + "\\InprocServer32", "", "", view), kModulePath);
    EXPECT_EQ(read_string_or(RootKey::ClassesRoot, clsid + "\\InprocServer32", "ThreadingModel", "", view), "Both");
    EXPECT_EQ(read_string_or(RootKey::ClassesRoot, clsid + "\\ProgID", "", "", view), std::string(kProgId) + ".1");
    EXPECT_EQ(read_string_or(RootKey::ClassesRoot, clsid + "\\VersionIndependentProgID", "", "", view), kProgId);
    EXPECT_EQ(read_string_or(RootKey::ClassesRoot, clsid + "\\TypeLib", "", "", view),
              "{F2DA940C-5E22-4E6C-BF4D-F66679CB3A00}");
  }
  // The ProgID without a number points to the numbered one, and that one leads to the class id.
  EXPECT_EQ(read_string_or(RootKey::ClassesRoot, std::string(kProgId) + "\\CurVer", "", ""), std::string(kProgId) + ".1");
  EXPECT_EQ(read_string_or(RootKey::ClassesRoot, std::string(kProgId) + ".1\\CLSID", "", ""),
            "{75C90264-6FAB-4C68-91AF-27A8CCBC8D27}");
  EXPECT_EQ(read_string_or(RootKey::ClassesRoot, "AppID\\{4BE10F1F-9A22-4396-8964-334851434247}", "", ""), "DUNE9XIP");
  EXPECT_EQ(read_string_or(RootKey::ClassesRoot, "AppID\\DUNE9XIP.DLL", "AppID", ""),
            "{4BE10F1F-9A22-4396-8964-334851434247}");
  // Clients create it by class id through the registry.
  ComPtr<hal::IMRVHAL> object;
  // Unlike NewObject, which calls the DLL's entry point directly, this works only if the class key
  // and the path under InprocServer32 are right.
  EXPECT_EQ(create_instance(CLSID_MRVHALDUNE9XInProc, CLSCTX_INPROC_SERVER, object), S_OK);
  object.reset();

  ASSERT_EQ(register_(), S_OK) << "registering twice is fine";
  ASSERT_EQ(unregister_(), S_OK);
  // Unregistration removes the module's own keys but leaves the parents that other classes share,
  // in both views.
  EXPECT_EQ(KeysUnder(RootKey::LocalMachine, "SOFTWARE\\Classes"),
            (std::set<std::string>{"AppID", "CLSID", "Wow6432Node", "Wow6432Node\\CLSID"}));
}

// Last: the per-user switch stays on for the module's life.
TEST_F(InProcEntryPoints, UserInstallRegistersUnderTheUsersClasses) {
  // 1 installs and 0 uninstalls. The upper-case word here and the lower-case one below show that
  // its case does not matter.
  ASSERT_EQ(install_(1, u"USER"), S_OK);
  // Nothing of the class may reach the machine-wide root; a bare Wow6432Node is all that is found
  // there.
  EXPECT_EQ(KeysUnder(RootKey::LocalMachine, "SOFTWARE\\Classes"), std::set<std::string>{"Wow6432Node"});
  EXPECT_EQ(KeysUnder(RootKey::CurrentUser, "Software\\Classes"), ExpectedClassKeys());
  // ClassesRoot merges the user's classes with the machine's, so the class is found there though
  // it is registered for this user only.
  EXPECT_EQ(read_string_or(RootKey::ClassesRoot, std::string(kClassKey) + "\\InprocServer32", "", ""), kModulePath);
  ASSERT_EQ(install_(0, u"user"), S_OK);
  EXPECT_EQ(KeysUnder(RootKey::CurrentUser, "Software\\Classes"),
            (std::set<std::string>{"AppID", "CLSID", "Wow6432Node", "Wow6432Node\\CLSID"}));
}

}  // namespace
}  // namespace inproc_hal
