// The client end of one object's connection: calls go out one at a time,
// each waits for its reply until the call time-out, and a connection that
// failed once (time-out, server gone, garbled reply) stays failed, so a late
// reply can never be taken for the answer to a later call. Closing the
// channel is the object's final release in the server.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/remote/seqpacket.h"
#include "platform/com/remote/wire_format.h"

namespace platform::remote {

// The call time-out: DUNE9X_COM_CALL_TIMEOUT_MS, else 120000 ms.
std::uint32_t call_timeout_ms();
// A positive number of milliseconds from the variable `name`, else `fallback`.
std::uint32_t timeout_from_environment(const char* name, std::uint32_t fallback);

class CallChannel {
 public:
  explicit CallChannel(UniqueFd connection);
  CallChannel(const CallChannel&) = delete;
  CallChannel& operator=(const CallChannel&) = delete;

  // Sends `method` with `arguments` and waits for the reply, until the
  // thread's call deadline (call_deadline.h) or the call time-out. Returns S_OK
  // when a reply came, with the method's HRESULT in *result and its out
  // values in *outs; otherwise the transport's failure: RPC_E_TIMEOUT,
  // RPC_S_SERVER_UNAVAILABLE_HR (the server is gone), RPC_X_BAD_STUB_DATA_HR
  // (a frame too large, or a garbled reply), RPC_E_DISCONNECTED (the channel
  // failed before).
  HRESULT call(std::uint16_t method, const WireWriter& arguments, HRESULT* result, std::vector<std::uint8_t>* outs);
  // The same with an explicit deadline (activation uses its own).
  HRESULT call_until(std::uint16_t method, const WireWriter& arguments, Deadline deadline, HRESULT* result,
                     std::vector<std::uint8_t>* outs);

 private:
  HRESULT fail(HRESULT hr);

  std::mutex mutex_;
  UniqueFd fd_;
  std::uint32_t next_call_ = 1;
};

}  // namespace platform::remote
