// The local server the tests start through LocalServer32: serves
// ITestRemote objects; "--idle-ms N" sets its idle time-out, "--fd-limit N"
// the descriptors it may hold, "--service NAME" runs it as that service
// (started through the class's AppID LocalService).
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/com/class_registry.h"
#include "platform/com/remote/call_context.h"
#include "platform/com/remote/local_server.h"
#include "platform/com/server_module.h"
#include "platform/com/tests/remote/test_remote.h"
#include "platform/service/service_host.h"
#include "platform/sync/kernel_objects.h"
#include "platform/sync/message_queue.h"

namespace platform::remote_test {
namespace {

std::atomic<std::uint32_t> calls_running{0};
// Covers the whole process, not one object, and only ever grows.
std::atomic<std::uint32_t> most_at_once{0};

// Counts the calls that run at the same time, to show they never overlap.
class CallCount {
 public:
  CallCount() {
    std::uint32_t now = calls_running.fetch_add(1) + 1;
    std::uint32_t most = most_at_once.load();
    // A failed exchange reloads `most`, so the loop ends once another thread has stored enough.
    // With now = 2 and most = 1 it tries to write 2; if a 3 got there first, 2 > 3 is false and
    // the 3 stays.
    while (now > most && !most_at_once.compare_exchange_weak(most, now)) {
    }
    std::this_thread::yield();  // give a second thread the chance to show itself
  }
  ~CallCount() { calls_running.fetch_sub(1); }
};

class TestRemote final : public ComObject<TestRemote, ITestRemote> {
 public:
  // Opens the event but doesn't create it, so whoever waits must have created it beforehand. The
  // name is empty unless SignalOnRelease succeeded, and then nothing is signalled.
  ~TestRemote() override {
    if (!release_event_.empty()) {
      Created<Event> event = Event::open(release_event_);
      if (event.ok()) event.object.set();
    }
  }
  HRESULT Add(std::int32_t value, std::int32_t* total) noexcept override {
    CallCount count;
    // A plain member without a lock: the sum relies on calls to one object not overlapping.
    total_ += value;
    *total = total_;
    return S_OK;
  }
  HRESULT Echo(BSTR text, BSTR* copy) noexcept override {
    CallCount count;
    *copy = text == nullptr ? nullptr : SysAllocStringLen(text, SysStringLen(text));
    return S_OK;
  }
  HRESULT EchoVariant(VARIANT* in, VARIANT* out) noexcept override {
    CallCount count;
    // The order matters: copy first, note the type, and only then clear, because VariantClear
    // resets vt to VT_EMPTY. A VT_BSTR input (type 8) thus comes back as VT_I4 with lVal 8, while
    // `out` holds the string.
    HRESULT hr = VariantCopy(out, in);
    VARTYPE type = in->vt;
    VariantClear(in);
    in->vt = VT_I4;
    in->lVal = type;
    return hr;
  }
  HRESULT Identify(std::uint32_t* server_pid, std::uint32_t* thread, std::uint32_t* caller_pid,
                   std::uint32_t* most) noexcept override {
    // This call counts itself, so the reported maximum is at least 1.
    CallCount count;
    *server_pid = current_process_id();
    *thread = message_thread_id();
    // A call without a known caller reports pid 0.
    std::optional<CallerIdentity> caller = current_caller();
    *caller_pid = caller ? caller->pid : 0;
    *most = most_at_once.load();
    return S_OK;
  }
  HRESULT SignalOnRelease(BSTR event_name) noexcept override {
    std::optional<std::string> name = Bstr(std::u16string_view(event_name, SysStringLen(event_name))).to_utf8();
    if (!name) return E_INVALIDARG;
    release_event_ = *name;
    // The client's going is told at once, whatever the loop thread does.
    if (std::shared_ptr<ClientDeparture> departure = current_client_departure()) {
      // For the name "Gone" this sets "GoneDeparted", an event apart from the one the destructor
      // sets, so a test can tell the client's going from the object's release. The name is
      // captured by value because the callback may run when this object no longer exists.
      departure->on_departure([departed = *name + "Departed"] {
        const Created<Event> opened = Event::open(departed);
        if (opened.ok()) opened.object.set();
      });
    }
    return S_OK;
  }
  HRESULT PumpMessages(BSTR started_event, std::uint32_t ms) noexcept override {
    CallCount count;
    std::optional<std::string> name = Bstr(std::u16string_view(started_event, SysStringLen(started_event))).to_utf8();
    if (!name) return E_INVALIDARG;
    // The caller must have created this event; if it can't be opened, the call fails without
    // waiting.
    Created<Event> started = Event::open(*name);
    if (!started.ok()) return E_INVALIDARG;
    started.object.set();
    // The wait ends after `ms`, or once the caller sets "<started>Ended".
    Created<Event> ended = Event::create(EventReset::kManual, false, *name + "Ended");
    if (!ended.ok()) return E_FAIL;
    // `count` lives through the wait, so another counted call that the pump lets in would raise
    // the maximum to 2. The result is S_OK whether the time ran out or the event was set.
    wait_with_message_pump(ended.object, ms);
    return S_OK;
  }

 private:
  std::int32_t total_ = 0;
  std::string release_event_;
};

ServerUsage usage;

}  // namespace
}  // namespace platform::remote_test

namespace platform::remote_test {
namespace {

// Blocks until the server loop ends. The marshaler and the class are registered before the server
// starts, so both are in place for the first client. Returns 2 if the class can't be registered, 3
// if the server doesn't start, and otherwise the loop's own code.
std::uint32_t serve(const remote::LocalServerOptions& options) {
  register_test_remote_marshaler();
  ComPtr<ClassFactory> factory = make_com_object<ClassFactory>(usage, creator_of<TestRemote>());
  std::uint32_t cookie = 0;
  if (FAILED(CoRegisterClassObject(kTestRemoteClass, factory.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie))) {
    return 2;
  }
  HRESULT hr = S_OK;
  std::uint32_t code = 3;
  if (auto server = remote::LocalServer::start(kTestRemoteClass, options, &hr)) {
    code = remote::run_local_server_loop(*server);
  }
  CoRevokeClassObject(cookie);
  return code;
}

// Serves until it idles out; it takes no controls but interrogate.
std::uint32_t serve_as_service(const std::string& name, const remote::LocalServerOptions& options) {
  std::uint32_t code = 0;
  Win32Error error = run_service_dispatcher(name, [&](const std::vector<std::string>&) {
    ServiceStatusHandle handle = register_service_ctrl_handler_ex(
        name, [](std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) -> std::uint32_t { return 0; });
    if (handle == nullptr) return;
    // Running is reported before serve(), which blocks, and stopped only after it, with its code
    // as the exit code.
    ServiceStatus status;
    status.current_state = kServiceRunning;
    set_service_status(handle, status);
    code = serve(options);
    status.current_state = kServiceStopped;
    status.win32_exit_code = code;
    set_service_status(handle, status);
  });
  // A dispatcher error takes precedence over the code from serve().
  return error == kErrorSuccess ? code : error;
}

}  // namespace
}  // namespace platform::remote_test

int main(int argc, char** argv) {
  using namespace platform;
  using namespace platform::remote_test;
  remote::LocalServerOptions options;
  std::string service;
  // Stops one short of the end, so an option without a value is ignored. It moves by one argument,
  // not two: in "--idle-ms 500 --service X" the 500 is looked at as well and matches no option.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--idle-ms") == 0) options.idle_timeout_ms = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--fd-limit") == 0) {
      // Sets the soft and the hard limit alike, and does so before serve() opens anything, so the
      // whole run is held to it.
      rlimit limit{static_cast<rlim_t>(std::atoi(argv[i + 1])), static_cast<rlim_t>(std::atoi(argv[i + 1]))};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 4;
    }
    if (std::strcmp(argv[i], "--service") == 0) service = argv[i + 1];
  }
  return static_cast<int>(service.empty() ? serve(options) : serve_as_service(service, options));
}
