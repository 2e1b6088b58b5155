// A client process of the local-server tests.
//   identify ROUNDS: one object; ROUNDS times Add(1) and Identify; prints
//     "server_pid thread caller_pid most_at_once total" and exits 0 when
//     every call succeeded.
//   hold RELEASE_EVENT READY_EVENT: one object that sets RELEASE_EVENT when
//     released; sets READY_EVENT and then waits on stdin until killed.
//   pump RELEASE_EVENT STARTED_EVENT: one object that sets RELEASE_EVENT when
//     released, then a PumpMessages call that sets STARTED_EVENT and waits
//     (without end) until killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/com/class_registry.h"
#include "platform/com/tests/remote/test_remote.h"
#include "platform/sync/kernel_objects.h"

int main(int argc, char** argv) {
  using namespace platform;
  using namespace platform::remote_test;
  if (argc < 2) return 64;
  register_test_remote_marshaler();
  ComPtr<ITestRemote> object;
  HRESULT hr = create_instance(kTestRemoteClass, CLSCTX_LOCAL_SERVER, object);
  if (FAILED(hr)) {
    std::fprintf(stderr, "create failed: %s\n", describe_hresult(hr).c_str());
    return 10;
  }
  if (std::strcmp(argv[1], "identify") == 0 && argc == 3) {
    int rounds = std::atoi(argv[2]);
    std::uint32_t server = 0, thread = 0, caller = 0, most = 0;
    std::int32_t total = 0;
    for (int i = 0; i < rounds; ++i) {
      if (FAILED(object->Add(1, &total)) || FAILED(object->Identify(&server, &thread, &caller, &most))) return 11;
    }
    std::printf("%u %u %u %u %d\n", server, thread, caller, most, total);
    return 0;
  }
  if (std::strcmp(argv[1], "hold") == 0 && argc == 4) {
    Bstr name(std::u16string(argv[2], argv[2] + std::strlen(argv[2])));
    if (FAILED(object->SignalOnRelease(name.get()))) return 12;
    Created<Event> ready = Event::open(argv[3]);
    if (!ready.ok() || !ready.object.set()) return 13;
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
    return 0;
  }
  if (std::strcmp(argv[1], "pump") == 0 && argc == 4) {
    Bstr name(std::u16string(argv[2], argv[2] + std::strlen(argv[2])));
    if (FAILED(object->SignalOnRelease(name.get()))) return 12;
    Bstr started(std::u16string(argv[3], argv[3] + std::strlen(argv[3])));
    object->PumpMessages(started.get(), kWaitForever);
    return 14;
  }
  return 64;
}
