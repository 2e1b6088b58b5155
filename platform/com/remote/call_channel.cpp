// Sending a call and taking its reply on a client connection.
#include "platform/com/remote/call_channel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/com/remote/call_deadline.h"
#include "platform/com/remote/protocol.h"
#include "platform/process/environment.h"

namespace platform::remote {

namespace {

// Carries a call to the server and its reply back over one descriptor. call takes the thread's
// deadline and hands over to call_until, which, holding the mutex, numbers the request, sends it,
// waits for the reply in slices and checks that the same number comes back. A failure that could
// leave a reply outstanding goes through fail, which closes the descriptor, and later calls then
// stop at the validity check.
constexpr std::uint32_t kDefaultCallTimeoutMs = 120000;

}  // namespace

std::uint32_t timeout_from_environment(const char* name, std::uint32_t fallback) {
  std::optional<std::string> text = get_environment_variable(name);
  if (!text || text->empty()) return fallback;
  char* end = nullptr;
  unsigned long value = std::strtoul(text->c_str(), &end, 10);
  // The text must be a number from 1 to 4294967294 to its last character: "30s" stops at the s,
  // and 0 and 4294967295 are out of range, so each gives the fallback.
  if (*end != '\0' || value == 0 || value > 0xFFFFFFFEul) return fallback;
  return static_cast<std::uint32_t>(value);
}

std::uint32_t call_timeout_ms() { return timeout_from_environment("DUNE9X_COM_CALL_TIMEOUT_MS", kDefaultCallTimeoutMs); }

CallChannel::CallChannel(UniqueFd connection) : fd_(std::move(connection)) {
  if (fd_.valid()) size_for_frames(fd_.get(), kMaxFrameBytes);
}

HRESULT CallChannel::fail(HRESULT hr) {
  fd_.reset();
  return hr;
}

HRESULT CallChannel::call(std::uint16_t method, const WireWriter& arguments, HRESULT* result,
                          std::vector<std::uint8_t>* outs) {
  // The deadline is fixed before call_until waits for the mutex, so time spent behind another
  // thread's call counts against this one.
  return call_until(method, arguments, call_deadline_from_now(), result, outs);
}

HRESULT CallChannel::call_until(std::uint16_t method, const WireWriter& arguments, Deadline deadline,
                                HRESULT* result, std::vector<std::uint8_t>* outs) {
  std::lock_guard<std::mutex> hold(mutex_);
  outs->clear();
  *result = E_FAIL;
  if (!fd_.valid()) return RPC_E_DISCONNECTED;
  if (arguments.bytes().size() > kMaxFrameBytes - kRequestHeaderBytes) return RPC_X_BAD_STUB_DATA_HR;

  std::uint32_t call_id = next_call_++;
  WireWriter frame;
  frame.bytes().reserve(kRequestHeaderBytes + arguments.bytes().size());
  frame.u32(call_id);
  frame.u16(method);
  frame.raw(arguments.bytes());
  switch (send_frame(fd_.get(), frame.bytes(), deadline)) {
    case IoResult::kOk:
      break;
    case IoResult::kTimedOut:
      return fail(RPC_E_TIMEOUT);
    case IoResult::kTooLarge:
      return RPC_X_BAD_STUB_DATA_HR;  // nothing went out; the channel stays good
    default:
      return fail(RPC_S_SERVER_UNAVAILABLE_HR);
  }

  std::vector<std::uint8_t> reply;
  // A peer still at work on the call gets another bound from its last
  // progress, looked at every quarter bound (call_deadline.h).
  const bool watched = call_progress_watched();
  Deadline silence_ends = deadline;
  IoResult received;
  for (;;) {
    // Watched with a bound of 120000 ms, the wait wakes every 30000 ms. Progress seen at 30 s
    // moves silence_ends to 150 s; with none, the slices end at 120 s and the call times out.
    const Deadline slice = watched ? std::min(silence_ends, Clock::now() + call_bound() / 4) : silence_ends;
    received = receive_frame(fd_.get(), kMaxFrameBytes, slice, reply);
    if (received != IoResult::kTimedOut) break;
    if (watched && call_progressed()) {
      // The extension is measured by call_bound(), even when the caller passed a deadline of its
      // own.
      silence_ends = Clock::now() + call_bound();
    } else if (Clock::now() >= silence_ends) {
      break;
    }
  }
  switch (received) {
    case IoResult::kOk:
      break;
    case IoResult::kTimedOut:
      return fail(RPC_E_TIMEOUT);
    case IoResult::kTooLarge:
      return fail(RPC_X_BAD_STUB_DATA_HR);
    default:
      return fail(RPC_S_SERVER_UNAVAILABLE_HR);
  }
  WireReader reader(reply);
  std::uint32_t reply_id = 0;
  std::int32_t hr = 0;
  if (!reader.u32(reply_id) || !reader.i32(hr) || reply_id != call_id) return fail(RPC_X_BAD_STUB_DATA_HR);
  *result = hr;
  outs->assign(reply.begin() + kReplyHeaderBytes, reply.end());
  return S_OK;
}

}  // namespace platform::remote
