// CDUNE9XMonitorObj and the local server that serves it.
#include "monitor/empty_class_server.h"

#include "platform/com/class_registry.h"
#include "platform/com/com_object.h"
#include "platform/com/remote/call_channel.h"
#include "platform/com/remote/methodless_marshaler.h"

namespace monitor {

namespace {

using namespace platform;

// Serves a class without methods from a local server. Start registers the marshaler and the class
// object, then starts the server that answers activations; RunEmptyClassServer adds the message
// loop and turns the outcome into an exit code.
class CDUNE9XMonitorObj final : public ComObject<CDUNE9XMonitorObj, IDUNE9XMonitorObj> {};

}  // namespace

void RegisterMonitorObjMarshaler() {
  remote::register_marshaler(IDUNE9XMonitorObj::kIid, remote::methodless_marshaler<IDUNE9XMonitorObj>());
}

std::unique_ptr<EmptyClassServer> EmptyClassServer::Start(std::uint32_t idle_timeout_ms, HRESULT* result) {
  RegisterMonitorObjMarshaler();
  std::unique_ptr<EmptyClassServer> served(new EmptyClassServer());
  ComPtr<ClassFactory> factory = make_com_object<ClassFactory>(served->m_Usage, creator_of<CDUNE9XMonitorObj>());
  HRESULT hr = CoRegisterClassObject(CLSID_DUNE9XMonitorObj, factory.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                     &served->m_dwCookie);
  if (SUCCEEDED(hr)) {
    remote::LocalServerOptions options;
    options.idle_timeout_ms = idle_timeout_ms;
    served->m_pServer = remote::LocalServer::start(CLSID_DUNE9XMonitorObj, options, &hr);
  }
  if (result != nullptr) *result = hr;
  // When the server did not start, `served` is destroyed here, and its destructor revokes a class
  // object that was already registered.
  return served->m_pServer ? std::move(served) : nullptr;
}

EmptyClassServer::~EmptyClassServer() {
  // The server releases the objects still held, before the class object goes.
  m_pServer.reset();
  if (m_dwCookie != 0) CoRevokeClassObject(m_dwCookie);
}

std::uint32_t RunEmptyClassServer(std::uint32_t idle_timeout_ms) {
  // Comes before Start because activations are answered on this thread's message loop.
  ensure_message_queue();
  HRESULT hr = S_OK;
  std::unique_ptr<EmptyClassServer> served = EmptyClassServer::Start(
      remote::timeout_from_environment("DUNE9X_MONITOR_IDLE_MS", idle_timeout_ms), &hr);
  // A failed start has no loop to run, so its HRESULT becomes the exit code.
  return served ? remote::run_local_server_loop(served->Server()) : static_cast<std::uint32_t>(hr);
}

}  // namespace monitor
