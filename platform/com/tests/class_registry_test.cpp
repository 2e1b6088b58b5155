// Activation through the registry of a test root and through class objects
// the process registers itself; every failure leaves no server loaded and
// every object is released once (the ASan lane checks the second half).
#include "platform/com/class_registry.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/base/bitness.h"
#include "platform/com/server_module.h"
#include "platform/com/tests/test_server_abi.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Exercises class activation end to end with a real shared library as the server. The fixture
// installs the library under a test root and registers it, the tests create objects through the
// registry or through class objects registered in the process, and two probes ask the loader
// whether the library is present and how many objects it counts. The loaded library and the list
// of registered class objects are process-wide, so a test must drop its objects and revoke its
// registrations before it ends; teardown then unloads the server and checks that it went.
constexpr const char* kServerPath = "C:\\Program Files\\Common Files\\Kestrelon\\ComTest.dll";
constexpr CLSID kOtherClass = guid("{5A0E3B57-6F2C-4D1B-9C3E-2B7A41D0C0FF}");

// RTLD_NOLOAD makes dlopen answer only for a library that is already loaded, so asking never loads
// it. A successful answer still adds a reference, which has to be given back or the probe itself
// would keep the server in memory.
bool loaded(const fs::path& host) {
  void* handle = ::dlopen(host.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

// Gives each test one installed and registered counter server, and fails a test that leaves it
// loaded.
class ClassRegistry : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    server_ = testing::install_file(root(), DUNE9X_COM_TEST_SERVER, kServerPath);
    ASSERT_EQ(register_inproc_server(kTestCounterClass, "Counter", kServerPath, "Both"), kErrorSuccess);
  }
  void TearDown() override {
    // The test body's local pointers are gone by now, so the server should have no users left and
    // this call should be enough to unload it.
    CoFreeUnusedLibraries();
    EXPECT_FALSE(loaded(server_));
  }
  // A server that is not loaded has no objects, so the answer is 0. A loaded one is asked through
  // its exported counter.
  int live_objects() {
    void* handle = ::dlopen(server_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return 0;
    auto* count = reinterpret_cast<int (*)()>(::dlsym(handle, "test_server_live_objects"));
    // -1 marks a missing export; it matches no expected count, so the check fails instead of
    // passing as "no objects".
    int n = count != nullptr ? count() : -1;
    ::dlclose(handle);
    return n;
  }
  fs::path server_;
};

TEST_F(ClassRegistry, CreatesARegisteredClassAndUnloadsItWhenUnused) {
  ComPtr<ITestCounter> counter;
  ASSERT_EQ(create_instance(kTestCounterClass, CLSCTX_ALL, counter), S_OK);
  std::int32_t value = 0;
  ASSERT_EQ(counter->Next(&value), S_OK);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(live_objects(), 1);
  // A second reference to the same object, not a new one: the live count stays at 1 until both
  // pointers are reset.
  ComPtr<IUnknown> same = counter.query<IUnknown>();
  EXPECT_TRUE(same);
  EXPECT_FALSE(counter.query<IClassFactory>());

  CoFreeUnusedLibraries();  // an object is alive: the server stays
  EXPECT_TRUE(loaded(server_));
  same.reset();
  counter.reset();
  EXPECT_EQ(live_objects(), 0);
  CoFreeUnusedLibraries();
  EXPECT_FALSE(loaded(server_));
}

// Runs one table of failing activations, each stopped at a later stage: finding the class, loading
// the library, finding its entry point, getting the class object, and asking the object for an
// interface.
TEST_F(ClassRegistry, EachFailureGivesItsResultAndLeavesNothingLoaded) {
  testing::install_file(root(), DUNE9X_TEST_MODULE_42, "C:\\Program Files\\Common Files\\Kestrelon\\NoEntry.dll");
  struct Case {
    const char* what;
    CLSID clsid;
    const char* module_path;  // registered for the class; nullptr: not registered
    IID iid;
    HRESULT expected;
  };
  const Case cases[] = {
      {"unknown class", guid("{11111111-2222-3333-4444-555555555555}"), nullptr, ITestCounter::kIid,
       REGDB_E_CLASSNOTREG},
      {"missing library", guid("{11111111-2222-3333-4444-555555555556}"), "C:\\Program Files\\Nowhere\\Gone.dll",
       ITestCounter::kIid, HRESULT_FROM_WIN32(kErrorModNotFound)},
      {"library without DllGetClassObject", guid("{11111111-2222-3333-4444-555555555557}"),
       "C:\\Program Files\\Common Files\\Kestrelon\\NoEntry.dll", ITestCounter::kIid,
       HRESULT_FROM_WIN32(kErrorProcNotFound)},
      {"class the server does not serve", kOtherClass, kServerPath, ITestCounter::kIid, CLASS_E_CLASSNOTAVAILABLE},
      {"unknown interface", kTestCounterClass, kServerPath, guid("{11111111-2222-3333-4444-555555555558}"),
       E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.module_path != nullptr) {
      ASSERT_EQ(register_inproc_server(c.clsid, c.what, c.module_path, ""), kErrorSuccess);
    }
    // Starts as a non-null junk value, so the null check below proves that the failed call cleared
    // the pointer itself.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_ALL, c.iid, &object), c.expected);
    EXPECT_EQ(object, nullptr);
    // No CoFreeUnusedLibraries call comes first: a failed activation has to let go of the library
    // it loaded by itself.
    EXPECT_FALSE(loaded(server_));
    EXPECT_EQ(live_objects(), 0);
  }
}

TEST_F(ClassRegistry, AggregationAndBadArgumentsAreRefused) {
  ComPtr<ITestCounter> outer;
  ASSERT_EQ(create_instance(kTestCounterClass, CLSCTX_INPROC_SERVER, outer), S_OK);
  void* object = nullptr;
  // Any non-null outer object asks for aggregation, so an ordinary counter will do.
  EXPECT_EQ(CoCreateInstance(kTestCounterClass, outer.get(), CLSCTX_ALL, IUnknown::kIid, &object),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CoCreateInstance(kTestCounterClass, nullptr, CLSCTX_ALL, IUnknown::kIid, nullptr), E_POINTER);
  // A context of 0 allows no kind of server at all, which is a bad argument and not a class that
  // was not found.
  EXPECT_EQ(CoCreateInstance(kTestCounterClass, nullptr, 0, IUnknown::kIid, &object), E_INVALIDARG);
  // Only a local server is asked for, and none is registered here.
  EXPECT_EQ(CoCreateInstance(kTestCounterClass, nullptr, CLSCTX_LOCAL_SERVER, IUnknown::kIid, &object),
            REGDB_E_CLASSNOTREG);
  outer.reset();
  EXPECT_EQ(live_objects(), 0);
}

TEST_F(ClassRegistry, LooksInTheCallersRegistryView) {
  // SetUp's entry has to go first, so that the class can be found in the 32-bit view only.
  ASSERT_EQ(unregister_class(kTestCounterClass), kErrorSuccess);
  ASSERT_EQ(register_inproc_server(kTestCounterClass, "Counter", kServerPath, "Both", kKeyWow64_32Key), kErrorSuccess);
  ComPtr<ITestCounter> counter;
  EXPECT_EQ(create_instance(kTestCounterClass, CLSCTX_ALL, counter), REGDB_E_CLASSNOTREG);
  set_process_bitness(Bitness::X86);
  EXPECT_EQ(create_instance(kTestCounterClass, CLSCTX_ALL, counter), S_OK);
  counter.reset();
  // Bitness is a process-wide setting; left at X86 it would send later lookups to the wrong view.
  set_process_bitness(Bitness::X64);
}

// A stand-in class object the process registers for itself, as a test puts
// a fake HAL under a HAL class id.
class FakeHal final : public ComObject<FakeHal, ITestCounter> {
 public:
  // The fixed 100 tells this object from the real server's counter, whose first answer is 1.
  HRESULT Next(std::int32_t* value) noexcept override {
    *value = 100;
    return S_OK;
  }
};

TEST_F(ClassRegistry, ClassObjectsTheProcessRegistersComeFirst) {
  // Declared before the factory because the factory holds a reference to it and lowers its count
  // when destroyed.
  ServerUsage usage;
  constexpr CLSID kHalClass = guid("{A4C31911-82B8-4174-AA79-307F7227F1C7}");
  ComPtr<ClassFactory> factory = make_com_object<ClassFactory>(usage, creator_of<FakeHal>());
  std::uint32_t cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kHalClass, factory.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  std::uint32_t shadow = 0;
  // Registers the same factory under the real server's class id, so that it competes with the
  // registry entry made in SetUp.
  ASSERT_EQ(CoRegisterClassObject(kTestCounterClass, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_SINGLEUSE, &shadow),
            S_OK);

  // Two rounds show that a REGCLS_MULTIPLEUSE registration is not used up by the first creation.
  for (int i = 0; i < 2; ++i) {
    ComPtr<ITestCounter> hal;
    ASSERT_EQ(create_instance(kHalClass, CLSCTX_LOCAL_SERVER, hal), S_OK);
    std::int32_t value = 0;
    hal->Next(&value);
    EXPECT_EQ(value, 100);
  }
  // In-process only: the local-server registration does not answer.
  ComPtr<ITestCounter> hal;
  EXPECT_EQ(create_instance(kHalClass, CLSCTX_INPROC_SERVER, hal), REGDB_E_CLASSNOTREG);

  // The single-use registration shadows the registry once.
  ComPtr<ITestCounter> counter;
  ASSERT_EQ(create_instance(kTestCounterClass, CLSCTX_ALL, counter), S_OK);
  std::int32_t value = 0;
  counter->Next(&value);
  EXPECT_EQ(value, 100);
  // The first creation used up the single-use registration, so this one reaches the registered
  // library: a fresh counter there gives 1 where the fake gave 100.
  ASSERT_EQ(create_instance(kTestCounterClass, CLSCTX_ALL, counter), S_OK);
  counter->Next(&value);
  EXPECT_EQ(value, 1);
  counter.reset();
  // Being used up also ended the registration, so its cookie no longer names anything to revoke.
  EXPECT_EQ(CoRevokeClassObject(shadow), CO_E_OBJNOTREG);

  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(create_instance(kHalClass, CLSCTX_LOCAL_SERVER, hal), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
  // The only user counted here is the factory's own hold, since the fake objects hold none. With
  // both registrations gone this is the last reference, and the count falls from 1 to 0.
  factory.reset();
  EXPECT_FALSE(usage.in_use());
}

TEST_F(ClassRegistry, ThreadsCreatingAndReleasingTogether) {
  std::vector<std::thread> threads;
  // The threads only count their failures; the expectation is checked once, after the join.
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        ComPtr<ITestCounter> counter;
        if (create_instance(kTestCounterClass, CLSCTX_ALL, counter) != S_OK) ++failures;
        // Destroyed before counter, so each round makes two releases on this thread while other
        // threads create and release objects of the same server.
        ComPtr<ITestCounter> shared = counter;  // copies and releases from here too
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(live_objects(), 0);
}

}  // namespace
}  // namespace platform
