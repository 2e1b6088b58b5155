// A client process of the HAL process tests.
//   lock-hold CLSID READY_EVENT: creates the HAL by class id, states its
//     process id (35), connects (14) and locks; sets READY_EVENT, then
//     waits on stdin until killed. Exits non-zero when a step fails.
//   lock-result CLSID: the same steps up to the lock; prints the lock's
//     HRESULT ("0x%08X") and exits.
//   lock-on-cue CLSID WAIT_MS: connects as above and prints "connected";
//     locks, waiting up to WAIT_MS, once a line comes on stdin, and prints
//     the lock's HRESULT and, on a line of its own, the steady clock's
//     nanoseconds when it returned; at the end of stdin unlocks and exits.
//   rest-on-cue CLSID: creates the HAL and states its process id, prints
//     "ready"; once a line comes on stdin sends control 33 (the button
//     poll's rest) giving up on its answer after 500 ms, prints "sent",
//     and waits on stdin until killed.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hal/interface/mrvhal.h"
#include "hal/interface/mrvhal_codes.h"
#include "hal/remote/imrvhal_marshal.h"
#include "platform/com/class_registry.h"
#include "platform/com/remote/call_deadline.h"
#include "platform/process/process.h"
#include "platform/sync/kernel_objects.h"

int main(int argc, char** argv) {
  using namespace platform;
  const bool hold = argc == 4 && std::strcmp(argv[1], "lock-hold") == 0;
  const bool report = argc == 3 && std::strcmp(argv[1], "lock-result") == 0;
  const bool cue = argc == 4 && std::strcmp(argv[1], "lock-on-cue") == 0;
  const bool rest = argc == 3 && std::strcmp(argv[1], "rest-on-cue") == 0;
  if (!hold && !report && !cue && !rest) return 64;
  std::optional<GUID> clsid = parse_guid(argv[2]);
  if (!clsid) return 64;
  hal::register_imrvhal_marshaler();
  ComPtr<hal::IMRVHAL> hal;
  HRESULT hr = CoCreateInstance(*clsid, nullptr, CLSCTX_LOCAL_SERVER, hal::IMRVHAL::kIid, hal.put_void());
  if (FAILED(hr)) {
    std::fprintf(stderr, "create: %s\n", describe_hresult(hr).c_str());
    return 10;
  }
  auto pid = static_cast<std::int32_t>(current_process_id());
  Bstr out;
  Variant buf_in = Variant::of_ui4(static_cast<std::uint32_t>(pid));
  Variant buf_out;
  if (hal->Control(hal::MRVHAL_CC_SET_PROCESS_ID, nullptr, out.put(), buf_in.get(), buf_out.get()) != S_OK) return 11;
  char byte;
  if (rest) {
    std::printf("ready\n");
    std::fflush(stdout);
    while (::read(0, &byte, 1) > 0 && byte != '\n') {
    }
    {
      // The request goes out whatever the HAL is busy with; the answer is not waited for.
      const remote::CallDeadlineScope bounded(std::chrono::milliseconds(500));
      hal->Control(hal::MRVHAL_CC_DISABLE_BUTTON_THREAD, nullptr, out.put(), buf_in.get(), buf_out.get());
    }
    std::printf("sent\n");
    std::fflush(stdout);
    while (::read(0, &byte, 1) > 0) {
    }
    return 0;
  }
  if (hal->Control(hal::MRVHAL_CC_CONNECT, nullptr, out.put(), buf_in.get(), buf_out.get()) != S_OK) return 12;
  std::int32_t status = -1;
  if (cue) {
    std::printf("connected\n");
    std::fflush(stdout);
    while (::read(0, &byte, 1) > 0 && byte != '\n') {
    }
    hr = hal->LockScanner(pid, &status, static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    const auto returned = std::chrono::steady_clock::now().time_since_epoch();
    std::printf("0x%08X\n%lld\n", static_cast<unsigned>(hr),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(returned).count()));
    std::fflush(stdout);
    while (::read(0, &byte, 1) > 0) {
    }
    return hr == S_OK && hal->UnlockScanner(&status) != S_OK ? 15 : 0;
  }
  hr = hal->LockScanner(pid, &status, 1000);
  if (report) {
    std::printf("0x%08X\n", static_cast<unsigned>(hr));
    return 0;
  }
  if (hr != S_OK) return 13;
  Created<Event> ready = Event::open(argv[3]);
  if (!ready.ok() || !ready.object.set()) return 14;
  while (::read(0, &byte, 1) > 0) {
  }
  return 0;
}
