// An in-process server for the activation tests: one class whose objects
// count themselves, so a test sees every object released exactly once.
#include <atomic>

#include "platform/com/server_module.h"
#include "platform/com/tests/test_server_abi.h"

namespace {

using namespace platform;

// Serves one class from a DLL: DllGetClassObject hands out a factory that makes Counter objects,
// and each object holds the shared usage count for as long as it lives. DllCanUnloadNow answers
// from that same count, while a separate tally of live objects is exported for the tests to read.
ServerUsage& usage() {
  static ServerUsage counts;
  return counts;
}
std::atomic<int> live_objects{0};

class Counter final : public ComObject<Counter, ITestCounter> {
 public:
  Counter() : hold_(usage()) { ++live_objects; }
  ~Counter() override { --live_objects; }
  HRESULT Next(std::int32_t* value) noexcept override {
    // The null check comes before the increment, so a refused call does not use up a number.
    if (value == nullptr) return E_POINTER;
    *value = ++value_;
    return S_OK;
  }

 private:
  ServerUsageHold hold_;
  std::int32_t value_ = 0;
};

}  // namespace

COM_SERVER_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (clsid != kTestCounterClass) return CLASS_E_CLASSNOTAVAILABLE;
  // Exceptions must not cross the exported COM boundary, so whatever is thrown while the factory
  // is made becomes an HRESULT.
  try {
    return query_out(make_com_object<ClassFactory>(usage(), creator_of<Counter>()), iid, object);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

COM_SERVER_EXPORT HRESULT DllCanUnloadNow() { return usage().can_unload(); }

COM_SERVER_EXPORT int test_server_live_objects() { return live_objects.load(); }
