// Creating an object of a class served by a local server: connect to the
// class's server in the machine root's run/com/ folder; when none listens,
// start the service its AppID names (LocalService) through the service
// manager, or else the program its HKCR\CLSID\{clsid}\LocalServer32 names
// (one starter at a time), and wait for it to listen; then ask it for a new object, which
// the client holds through the interface's proxy. A server that closes
// while it idles out is started again, so such a race still succeeds.
//
// Results: REGDB_E_CLASSNOTREG (no LocalServer32), E_NOINTERFACE (no proxy
// for the interface, or the object lacks it), E_ACCESSDENIED (the caller
// may not reach or use the server), CO_E_SERVER_EXEC_FAILURE (the program
// can't be started, or ends or stays silent past the activation time-out),
// RPC_E_TIMEOUT, and whatever the server's class object answers.
#pragma once

#include <cstdint>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/process/session.h"

namespace platform::remote {

// DUNE9X_COM_ACTIVATION_TIMEOUT_MS, else 30000 ms.
std::uint32_t activation_timeout_ms();

HRESULT create_local_instance(const CLSID& clsid, const IID& iid, void** object);

// The same for a per-user server in `session` (a server that runs as the
// interactive user): its clients meet it in run/session-<id>/com/, and a
// server not yet there is started in that session with "-Embedding" added
// to its LocalServer32 command line; a class's service is never started.
// Only the console session with a user logged on can start servers:
// ERROR_NO_SUCH_LOGON_SESSION for any other session, and nothing starts.
HRESULT create_instance_in_session(SessionId session, const CLSID& clsid, const IID& iid, void** object);

}  // namespace platform::remote
