// The notifications server's two threads.
#include "notifications/notifications_server.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "notifications/notifications_marshal.h"
#include "notifications/notifications_module.h"
#include "notifications/tray_thread.h"
#include "platform/com/class_registry.h"
#include "platform/com/remote/call_channel.h"
#include "platform/com/remote/local_server.h"
#include "platform/com/server_module.h"
#include "platform/process/system_info.h"
#include "platform/process/ui_language.h"
#include "platform/sync/message_queue.h"

namespace notifications {

namespace {

using namespace platform;

// Runs the class's server and the tray on two threads and ends them together. The calling thread
// registers the class object, starts the apartment thread that serves calls, then stays in the
// presenter's loop; the module carries the reported state from one to the other. When the message
// loop ends, the apartment thread asks the presenter to quit, waits a limited time for the tray
// and takes the server down. The calling thread signals tray_ended after its loop and joins. The
// version test rests on Vista being 6.0.
bool IsVistaOrLater() { return os_version().major > 5; }

// Serves calls until WM_QUIT (the idle end) or the end of the final state's
// display; the wait blocks on both, it never spins.
std::uint32_t RunMessageLoop(remote::LocalServer& server, const CDUNE9XNotificationsWrapperModule& module) {
  const WaitHandle* const handles[] = {&module.finished_event()};
  for (;;) {
    Message message;
    // The queue is emptied before each wait, because the wait wakes for new input and a message
    // left behind could lie there unserved.
    while (peek_message(message, PeekRemove::kRemove)) {
      if (message.message == kWmQuit) return static_cast<std::uint32_t>(message.wparam);
      if (!server.dispatch(message)) dispatch_message(message);
    }
    WaitCode woke = msg_wait_for_multiple_objects(handles, false, kInfinite, kQsAllInput);
    // The finished event is the only handle, so new input gives kWaitObject0 + 1 and goes round
    // the loop again.
    if (woke == kWaitObject0) return 0;
    if (woke == kWaitFailed) return 0xFFFFFFFF;
  }
}

}  // namespace

ServerTimings timings_from_environment() {
  ServerTimings timings;
  timings.idle_ms = remote::timeout_from_environment("DUNE9X_NOTIFICATIONS_IDLE_MS", timings.idle_ms);
  timings.tick_ms = remote::timeout_from_environment("DUNE9X_NOTIFICATIONS_TICK_MS", timings.tick_ms);
  timings.pause_ms = remote::timeout_from_environment("DUNE9X_NOTIFICATIONS_PAUSE_MS", timings.pause_ms);
  return timings;
}

std::uint32_t RunNotificationsServer(NotificationPresenter& presenter, const ServerTimings& timings) {
  register_notifications_marshaler();
  // Declared before the factory, whose lambda and objects refer to it, so it is destroyed after
  // them.
  CDUNE9XNotificationsWrapperModule module;
  ServerUsage usage;
  ComPtr<ClassFactory> factory = make_com_object<ClassFactory>(usage, [&module](const IID& iid, void** object) {
    return query_out(make_com_object<CDUNE9XNotifications>(module), iid, object);
  });
  std::uint32_t cookie = 0;
  HRESULT hr = CoRegisterClassObject(CLSID_DUNE9XNotifications, factory.get(), CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE, &cookie);
  // Returns before the second thread exists, so there is nothing to stop or join.
  if (FAILED(hr)) return static_cast<std::uint32_t>(hr);

  Event tray_ended = Event::create(EventReset::kManual, false).object;
  std::atomic<std::uint32_t> exit_code{0};
  std::thread apartment([&] {
    ensure_message_queue();
    remote::LocalServerOptions options;
    options.idle_timeout_ms = timings.idle_ms;
    options.in_session = true;
    HRESULT started = S_OK;
    std::unique_ptr<remote::LocalServer> server =
        remote::LocalServer::start(CLSID_DUNE9XNotifications, options, &started);
    exit_code = server ? RunMessageLoop(*server, module) : static_cast<std::uint32_t>(started);
    // Also reached when the server did not start; without it the calling thread would stay in
    // presenter.run.
    presenter.quit();
    tray_ended.wait(timings.tray_end_ms);
    server.reset();  // releases the objects still held, on this thread
    CoRevokeClassObject(cookie);
    std::this_thread::sleep_for(std::chrono::milliseconds(timings.pause_ms));
    // A tray that never ended must not keep the process; its thread is
    // still inside the toolkit, so no exit handlers run under it.
    if (!tray_ended.is_signalled()) {
      // _exit doesn't write out stdio buffers, so this comes first. The exit code keeps only its
      // low byte: 0x80004005 ends as 5.
      std::fflush(nullptr);
      ::_exit(static_cast<int>(exit_code & 0xFF));
    }
  });

  TrayThread tray(module, presenter, NotificationModel(user_default_ui_language(), IsVistaOrLater()));
  presenter.run(tray, std::chrono::milliseconds(timings.tick_ms));
  tray_ended.set();
  // Waits for the teardown and the pause: the thread uses this frame's locals by reference, and
  // exit_code is final only once it has ended.
  apartment.join();
  return exit_code;
}

}  // namespace notifications
