// A local server of the fake HAL, for the IMRVHAL proxy and stub tests.
#include <cstdlib>
#include <string_view>

#include "hal/remote/imrvhal_marshal.h"
#include "hal/remote/tests/fake_hal.h"
#include "platform/com/class_registry.h"
#include "platform/com/remote/local_server.h"
#include "platform/com/server_module.h"

// "--idle-ms N" sets the idle time-out (tests keep it short).
int main(int argc, char** argv) {
  using namespace platform;
  hal::register_imrvhal_marshaler();
  ServerUsage usage;
  ComPtr<ClassFactory> factory = make_com_object<ClassFactory>(usage, creator_of<hal::testing::FakeHal>());
  std::uint32_t cookie = 0;
  if (FAILED(CoRegisterClassObject(hal::testing::kFakeHalClass, factory.get(), CLSCTX_LOCAL_SERVER,
                                   REGCLS_MULTIPLEUSE, &cookie))) {
    return 2;
  }
  std::uint32_t code = 3;
  HRESULT hr = S_OK;
  remote::LocalServerOptions options;
  if (argc == 3 && std::string_view(argv[1]) == "--idle-ms") options.idle_timeout_ms = static_cast<std::uint32_t>(std::atoi(argv[2]));
  if (auto server = remote::LocalServer::start(hal::testing::kFakeHalClass, options, &hr)) {
    code = remote::run_local_server_loop(*server);
  }
  CoRevokeClassObject(cookie);
  return static_cast<int>(code);
}
