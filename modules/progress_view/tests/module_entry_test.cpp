// MRVPrgsView as a loaded module: its class object and interfaces, what
// registration writes in the 32-bit view (class, type library, category),
// a 32-bit host creating it and scanning through it, and unregistration.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "framework/diagnostics/testing/diag_test_setup.h"
#include "modules/inproc_hal/module_interfaces.h"
#include "modules/progress_view/prgsview_interfaces.h"
#include "modules/progress_view/tests/preview_fixtures.h"
#include "platform/base/bitness.h"
#include "platform/com/class_registry.h"
#include "platform/com/component_categories.h"
#include "platform/com/stream.h"
#include "platform/modules/module_loader.h"
#include "platform/registry/registry_key.h"
#include "platform/testing/install_file.h"
#include "platform/testing/registry_keys.h"
#include "platform/testing/temp_machine_root.h"
#include "platform/testing/thread_count.h"

namespace progress_view::testing {
namespace {

using namespace platform;
using platform::testing::ThreadCount;
using platform::testing::ThreadCountSettled;

// The registration tests expect this same path back from InprocServer32 and from the type
// library's win32 key, so the module must register the place it was loaded from.
constexpr const char* kModulePath = "C:\\Program Files (x86)\\Common Files\\Kestrelon\\MRVPrgsView.dll";
constexpr const char* kMemMgrPath = "C:\\Program Files (x86)\\Common Files\\Kestrelon\\MRVMemMgr.dll";
constexpr const char* kClassKey = "CLSID\\{54FD6DBC-3D07-4172-A0E4-620D5443AA5F}";
constexpr const char* kCategory = "{8457C2BA-C251-4067-96A9-020BBA31B91B}";
constexpr const char* kLibKey = "TypeLib\\{3FAA4C95-AE2E-44B0-A59C-AE3401B739DA}";

// The full set of keys below Classes after registration, used for both the machine and the user
// install. Sets are compared whole, so a key too many fails as well as one missing. The class lies
// under Wow6432Node, while the program ids, AppID, type library and category lie outside it.
std::set<std::string> ExpectedKeys() {
  const std::string clsid = std::string("Wow6432Node\\") + kClassKey;
  const std::string progId = "MRVPrgsView.MRVPrgsView";
  const std::string lib = kLibKey;
  return {"AppID",
          "AppID\\{A52A8807-AD3D-4114-9FDB-F987F2531DE5}",
          "AppID\\MRVPrgsView.DLL",
          "Component Categories",
          std::string("Component Categories\\") + kCategory,
          progId,
          progId + "\\CLSID",
          progId + "\\CurVer",
          progId + ".1",
          progId + ".1\\CLSID",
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
          clsid + "\\Implemented Categories\\" + kCategory,
          clsid + "\\InprocServer32",
          clsid + "\\ProgID",
          clsid + "\\Programmable",
          clsid + "\\TypeLib",
          clsid + "\\VersionIndependentProgID"};
}

// What stays after unregistration: shared parents and the category.
const std::set<std::string> kLeftBehind = {"AppID",
                                           "Component Categories",
                                           std::string("Component Categories\\") + kCategory,
                                           "TypeLib",
                                           "Wow6432Node",
                                           "Wow6432Node\\CLSID"};

// Installs the view and the memory manager under the test's own machine root, loads the view's
// module and looks up its five exports. A failed assertion in SetUp keeps the test body from
// running, so the tests can call the pointers without checking them.
class PrgsViewModule : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    platform::testing::install_file(root(), MRVPRGSVIEW_MODULE, kModulePath);
    platform::testing::install_file(root(), DUNE9X_MEMMGR_MODULE, kMemMgrPath);
    module_ = Library::load(kModulePath);
    ASSERT_TRUE(module_);
    get_class_object_ = module_->function<DllGetClassObjectFunction>("DllGetClassObject");
    can_unload_ = module_->function<DllCanUnloadNowFunction>("DllCanUnloadNow");
    register_ = module_->function<DllRegisterServerFunction>("DllRegisterServer");
    unregister_ = module_->function<DllRegisterServerFunction>("DllUnregisterServer");
    install_ = module_->function<HRESULT(std::int32_t, const char16_t*)>("DllInstall");
    ASSERT_TRUE(get_class_object_ && can_unload_ && register_ && unregister_ && install_);
  }
  void TearDown() override {
    // A test that stops inside its 32-bit part would otherwise leave the process in that mode for
    // the next one.
    set_process_bitness(Bitness::X64);
    // Lets COM unload modules it loaded for create_instance and that now report they can go.
    CoFreeUnusedLibraries();
  }

  std::optional<Library> module_;
  // These five point into the loaded module, so they are valid just as long as module_ holds it.
  DllGetClassObjectFunction* get_class_object_ = nullptr;
  DllCanUnloadNowFunction* can_unload_ = nullptr;
  DllRegisterServerFunction* register_ = nullptr;
  DllRegisterServerFunction* unregister_ = nullptr;
  HRESULT (*install_)(std::int32_t, const char16_t*) = nullptr;
};

TEST_F(PrgsViewModule, TheClassObjectMakesViewsAndTheModuleStaysWhileOneLives) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(get_class_object_(CLSID_MRVPrgsView, IClassFactory::kIid, factory.put_void()), S_OK);
  ComPtr<IMRVPrgsView> view;
  ASSERT_EQ(factory->CreateInstance(nullptr, IMRVPrgsView::kIid, view.put_void()), S_OK);
  // With the factory gone, the references to the view are what keeps the module in use for the
  // checks below.
  factory.reset();
  auto module = view.query<inproc_hal::IMRVModule>();
  ASSERT_TRUE(module);
  ComPtr<IUnknown> dispatch;
  ASSERT_EQ(view->QueryInterface(inproc_hal::IID_IDispatch, dispatch.put_void()), S_OK);
  // IDispatch is answered with the very pointer of IMRVModule, not with a separate object.
  EXPECT_EQ(static_cast<void*>(dispatch.get()), static_cast<void*>(module.get()));
  EXPECT_EQ(can_unload_(), S_FALSE);
  // module, dispatch and view each hold a reference to the same object; the module may report S_OK
  // after the last of them is released.
  module.reset();
  dispatch.reset();
  view.reset();
  EXPECT_EQ(can_unload_(), S_OK);
  ComPtr<IClassFactory> other;
  EXPECT_EQ(get_class_object_(guid("{00000000-1111-2222-3333-444444444444}"), IClassFactory::kIid, other.put_void()),
            CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(PrgsViewModule, LoggingRunsFromTheClassObjectUntilTheModuleIsIdle) {
  namespace diag = framework::diagnostics;
  diag::DiagConfig config = diag::testing::InstallEmitter(root());
  config.SetLevel("MRVPrgsView", "CMRVPrgsView", 7);
  // The configuration has to be on disk before the class object is asked for, because that request
  // starts the logging.
  diag::testing::SaveConfig(root(), config);
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread checker starts a thread of its own at times";
#endif
  // Counted after the configuration is written and before the module is used, so the difference of
  // one below is the module's own thread.
  const std::size_t before = ThreadCount();
  {
    // The inner block releases the factory and the view at its end; the idle checks after it
    // depend on that.
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(get_class_object_(CLSID_MRVPrgsView, IClassFactory::kIid, factory.put_void()), S_OK);
    EXPECT_EQ(ThreadCount(), before + 1) << "the module's logging thread";
    ComPtr<inproc_hal::IMRVModule> view;
    ASSERT_EQ(factory->CreateInstance(nullptr, inproc_hal::IMRVModule::kIid, view.put_void()), S_OK);
    // The call is not implemented, but it leaves the "Control Entered." line looked for below.
    EXPECT_EQ(view->Control(3, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(can_unload_(), S_FALSE);
  }
  EXPECT_EQ(can_unload_(), S_OK);
  EXPECT_EQ(ThreadCountSettled(before), before);
  // The log is read once the module is idle, so the line written at the view's final release can
  // be found. No thread was there to end, as the test did nothing but call Control. Messages are
  // searched for a part of their text, and their order is not checked.
  std::vector<std::string> seen;
  for (const auto& line : diag::testing::ReadLog(root(), "Kestrelon", "MRVPrgsView")) seen.push_back(line.message);
  for (const char* expected : {"Control Entered.", "EndThread called with no thread to terminate", "FinalRelease"}) {
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(),
                            [&](const std::string& m) { return m.find(expected) != std::string::npos; }))
        << expected;
  }
}

TEST_F(PrgsViewModule, RegistrationServesA32BitHostAndUnregistrationLeavesTheCategory) {
  ASSERT_EQ(register_(), S_OK);
  EXPECT_EQ(platform::testing::keys_below(RootKey::LocalMachine, "SOFTWARE\\Classes"), ExpectedKeys());
  // Through the 32-bit view, "CLSID\..." leads to the keys under Wow6432Node. The program id, type
  // library and AppID are read without this flag because they lie outside that branch.
  const RegSam x86 = kKeyWow64_32Key;
  EXPECT_EQ(read_string_or(RootKey::ClassesRoot, kClassKey, "", "", x86), "MRVPrgsView Class");
  EXPECT_EQ(read_string_or(RootKey::ClassesRoot, std::string(kClassKey) + "\\InprocServer32", "", "", x86), kModulePath);
  EXPECT_EQ(read_string_or(RootKey::ClassesRoot, std::string(kClassKey) + "\\InprocServer32", "ThreadingModel", "", x86),
            "Both");
  EXPECT_EQ(read_string_or(RootKey::ClassesRoot, std::string(kClassKey) + "\\TypeLib", "", "", x86),
            "{3FAA4C95-AE2E-44B0-A59C-AE3401B739DA}");
  EXPECT_EQ(read_string_or(RootKey::ClassesRoot, "MRVPrgsView.MRVPrgsView\\CurVer", "", ""), "MRVPrgsView.MRVPrgsView.1");
  EXPECT_EQ(read_string_or(RootKey::ClassesRoot, std::string(kLibKey) + "\\1.0", "", ""), "MRVPrgsView 1.0 Type Library");
  EXPECT_EQ(read_string_or(RootKey::ClassesRoot, std::string(kLibKey) + "\\1.0\\0\\win32", "", ""), kModulePath);
  EXPECT_EQ(read_string_or(RootKey::ClassesRoot, "AppID\\MRVPrgsView.DLL", "AppID", ""),
            "{A52A8807-AD3D-4114-9FDB-F987F2531DE5}");
  const CATID category = *parse_guid(kCategory);
  // 1033 is the locale id of US English.
  EXPECT_EQ(GetCategoryDesc(category, 1033), "A Kestrelon Pipeline Module");
  // The class carries its category mark below its own key, which exists in the 32-bit view; the
  // 64-bit view therefore lists no class.
  EXPECT_EQ(EnumClassesOfCategory(category, x86), std::vector<CLSID>{CLSID_MRVPrgsView});
  EXPECT_TRUE(EnumClassesOfCategory(category, kKeyWow64_64Key).empty());

  {
    // A 32-bit pipeline host finds the view and the memory manager, and
    // scans a page through it.
    set_process_bitness(Bitness::X86);
    Library memmgr = *Library::load(kMemMgrPath);
    // The memory manager is registered too, so that the 32-bit host can find both modules.
    ASSERT_EQ(memmgr.function<DllRegisterServerFunction>("DllRegisterServer")(), S_OK);
    ComPtr<inproc_hal::IMRVModule> view;
    ASSERT_EQ(create_instance(CLSID_MRVPrgsView, CLSCTX_INPROC_SERVER, view), S_OK);
    // One page in two blocks of three lines makes six lines, the height checked below.
    const std::vector<ScriptBlock> script = Pages(1, 2, 3);
    auto source = make_com_object<ScriptedSource>(script);
    auto client = make_com_object<RecordingClient>();
    ASSERT_EQ(view->Configure(1, source.get(), nullptr, nullptr, nullptr), S_OK);
    ASSERT_EQ(view.query<IMRVPrgsView>()->SetCallback(client.get()), S_OK);
    // Two blocks take the whole script, so a single Produce call delivers the page: the first
    // block has boundary 1 and lets the source go on, the second has 6 and ends the payload.
    ComPtr<memmgr::IRasterBlocks> payload = Payload(4096, 2);
    ASSERT_EQ(view->Produce(payload.get()), S_OK);
    // The view is released before the pages are inspected, so it can no longer write to their
    // streams; the client keeps its own references to them.
    view.reset();
    ASSERT_EQ(client->Pages().size(), 1u);
    // A negative height marks a BMP whose rows are stored from the top down.
    EXPECT_EQ(ReadBmp(stream_contents(client->Pages()[0].front.get())).height, -6);
    // The memory manager's keys must go again, or they would show up in the comparison with
    // kLeftBehind further down.
    ASSERT_EQ(memmgr.function<DllRegisterServerFunction>("DllUnregisterServer")(), S_OK);
    set_process_bitness(Bitness::X64);
    ComPtr<inproc_hal::IMRVModule> from64;
    // The same class id is unknown to a 64-bit process, since the class is registered in the
    // 32-bit view alone.
    EXPECT_EQ(create_instance(CLSID_MRVPrgsView, CLSCTX_INPROC_SERVER, from64), REGDB_E_CLASSNOTREG);
  }

  ASSERT_EQ(register_(), S_OK) << "registering twice is fine";
  // One unregistration is enough after two registrations; nothing counts them.
  ASSERT_EQ(unregister_(), S_OK);
  EXPECT_EQ(platform::testing::keys_below(RootKey::LocalMachine, "SOFTWARE\\Classes"), kLeftBehind);
  EXPECT_EQ(GetCategoryDesc(category, 1033), "A Kestrelon Pipeline Module");
  // The category and its description stay, but no class is listed in it any more.
  EXPECT_TRUE(EnumClassesOfCategory(category, x86).empty());
}

// Last: the per-user switch stays on for the module's life.
TEST_F(PrgsViewModule, UserInstallRegistersUnderTheUsersClasses) {
  // The first argument chooses install (1) or uninstall (0). The two calls spell "User"
  // differently to show that case does not matter.
  ASSERT_EQ(install_(1, u"User"), S_OK);
  EXPECT_EQ(platform::testing::keys_below(RootKey::CurrentUser, "Software\\Classes"), ExpectedKeys());
  // HKEY_CLASSES_ROOT merges the user's classes with the machine's, so the per-user registration
  // is found by the usual path.
  EXPECT_EQ(read_string_or(RootKey::ClassesRoot, std::string(kClassKey) + "\\InprocServer32", "", "", kKeyWow64_32Key),
            kModulePath);
  ASSERT_EQ(install_(0, u"user"), S_OK);
  EXPECT_EQ(platform::testing::keys_below(RootKey::CurrentUser, "Software\\Classes"), kLeftBehind);
}

}  // namespace
}  // namespace progress_view::testing
