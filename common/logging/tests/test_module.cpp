// A shared library carrying its own copy of the diagnostics library, as the
// adapter does inside the HAL process. Exports only its C entry points.
#include <cstdint>

#include "common/logging/diagnostics.h"
#include "common/logging/log_client.h"

namespace {

class ModuleDevice {
  DUNE9X_LOGGING_BLOCK("Module Device")
 public:
  void Say(const char* text) { KES_LOG_INFO("%s", text); }
};

ModuleDevice& Device() {
  static ModuleDevice device;
  return device;
}

}  // namespace

#define TEST_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

TEST_MODULE_EXPORT void TestModule_Start() {
  try {
    common::StartDiagnostics("Kestrelon", "MODULE");
  } catch (...) {
  }
}

TEST_MODULE_EXPORT void TestModule_Stop() {
  try {
    common::StopDiagnostics();
  } catch (...) {
  }
}

TEST_MODULE_EXPORT void TestModule_Log(const char* text) {
  try {
    Device().Say(text);
  } catch (...) {
  }
}

TEST_MODULE_EXPORT int TestModule_HasSink() {
  return common::GetLogInterfacePtr()->get() != nullptr ? 1 : 0;
}
