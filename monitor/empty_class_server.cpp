// CDUNE9XMonitorObj and the local-server run that serves it.
#include "monitor/empty_class_server.h"

#include "platform/com/class_registry.h"
#include "platform/com/com_object.h"
#include "platform/com/remote/local_server.h"
#include "platform/com/server_module.h"

namespace monitor {

namespace {

using namespace platform;

class CDUNE9XMonitorObj final : public ComObject<CDUNE9XMonitorObj, IDUNE9XMonitorObj> {};

}  // namespace

std::uint32_t RunEmptyClassServer(std::uint32_t idle_timeout_ms) {
  ensure_message_queue();
  ServerUsage usage;
  ComPtr<ClassFactory> factory = make_com_object<ClassFactory>(usage, [](const IID& iid, void** object) {
    return query_out(make_com_object<CDUNE9XMonitorObj>(), iid, object);
  });
  std::uint32_t cookie = 0;
  HRESULT hr = CoRegisterClassObject(CLSID_DUNE9XMonitorObj, factory.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                     &cookie);
  if (FAILED(hr)) return static_cast<std::uint32_t>(hr);
  std::uint32_t exit_code = 0;
  {
    remote::LocalServerOptions options;
    options.idle_timeout_ms = idle_timeout_ms;
    std::unique_ptr<remote::LocalServer> server = remote::LocalServer::start(CLSID_DUNE9XMonitorObj, options, &hr);
    exit_code = server ? remote::run_local_server_loop(*server) : static_cast<std::uint32_t>(hr);
  }
  CoRevokeClassObject(cookie);
  return exit_code;
}

}  // namespace monitor
