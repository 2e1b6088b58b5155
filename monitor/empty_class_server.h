// The monitor's one class, DUNE9XMonitorObj, which has no methods: served by
// the program alone when the AppID names no service, and by the service's
// own loop while it runs, as the service module's class objects are.
#pragma once

#include <cstdint>
#include <memory>

#include "monitor/monitor_registration.h"
#include "platform/com/remote/local_server.h"
#include "platform/com/server_module.h"
#include "platform/com/unknown.h"

namespace monitor {

struct IDUNE9XMonitorObj : platform::IUnknown {
  using Parent = platform::IUnknown;
  static constexpr platform::IID kIid = IID_IDUNE9XMonitorObj;

 protected:
  ~IDUNE9XMonitorObj() = default;
};

// The proxy and stub of IDUNE9XMonitorObj, for the server and its clients.
void RegisterMonitorObjMarshaler();

// The class object, registered, and the local server answering activations
// on the calling thread's message loop, for as long as this lives.
class EmptyClassServer {
 public:
  // Null on failure, with the HRESULT in *result.
  static std::unique_ptr<EmptyClassServer> Start(std::uint32_t idle_timeout_ms, platform::HRESULT* result);
  ~EmptyClassServer();
  EmptyClassServer(const EmptyClassServer&) = delete;
  EmptyClassServer& operator=(const EmptyClassServer&) = delete;

  platform::remote::LocalServer& Server() { return *m_pServer; }

 private:
  EmptyClassServer() = default;

  platform::ServerUsage m_Usage;
  std::uint32_t m_dwCookie = 0;
  std::unique_ptr<platform::remote::LocalServer> m_pServer;
};

// Serves the class until it has had no users for the idle time
// (DUNE9X_MONITOR_IDLE_MS, else `idle_timeout_ms`); the exit code.
std::uint32_t RunEmptyClassServer(std::uint32_t idle_timeout_ms = 5000);

}  // namespace monitor
