// Watching the device list through a change file in the machine's run/ folder.
#include "platform/devices/device_notifications.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/process/unique_fd.h"
#include "platform/text/case_fold.h"

namespace platform {

namespace {

// Turns writes to one small file into arrival and removal callbacks. A signal rewrites the file in
// the run folder, inotify wakes each watcher's thread, and the thread lists the present interfaces
// again and reports how they differ from its last list. The file's content is not read; closing it
// after writing is the message. An eventfd wakes the same poll to end the thread, and the
// destructor joins it before the shared state goes.
constexpr const char* kChangeFile = "device-changes";

// Removals first, so a device that came back is seen going and coming.
std::vector<std::pair<std::uint32_t, DeviceInterface>> differences(const std::vector<DeviceInterface>& before,
                                                                   const std::vector<DeviceInterface>& now) {
  // The generation is part of identity: a device seen with generation 1 and now with 2 matches
  // nothing, so it yields a removal carrying the old entry and an arrival carrying the new one.
  auto same = [](const DeviceInterface& a, const DeviceInterface& b) {
    return a.plug_generation == b.plug_generation && iequals(a.symbolic_name, b.symbolic_name);
  };
  std::vector<std::pair<std::uint32_t, DeviceInterface>> changes;
  for (const DeviceInterface& old : before) {
    bool kept = false;
    for (const DeviceInterface& device : now) kept = kept || same(old, device);
    if (!kept) changes.emplace_back(kDbtDeviceRemoveComplete, old);
  }
  for (const DeviceInterface& device : now) {
    bool known = false;
    for (const DeviceInterface& old : before) known = known || same(old, device);
    if (!known) changes.emplace_back(kDbtDeviceArrival, device);
  }
  return changes;
}

}  // namespace

// Owned by the watcher but used by its thread through a raw pointer, so it must outlive the
// thread. Once the thread runs, seen belongs to it alone.
struct DeviceInterfaceWatcher::State {
  MachineRoot root;
  std::string class_guid;
  Callback callback;
  UniqueFd inotify;
  UniqueFd stop;
  std::vector<DeviceInterface> seen;
  std::thread thread;

  // Other files of run/ come and go too; only the change file counts.
  bool change_file_written() {
    bool written = false;
    alignas(inotify_event) char buffer[4096];
    // The descriptor is non-blocking, so this drains all queued events and ends when read has no
    // more; several signals may thus cost a single new look.
    for (ssize_t got; (got = ::read(inotify.get(), buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
        inotify_event event;
        std::memcpy(&event, buffer + at, sizeof event);
        if (event.len > 0 && std::strncmp(buffer + at + sizeof event, kChangeFile, event.len) == 0) written = true;
        // Records vary in length: the header is followed by len bytes of name, padding included.
        at += static_cast<ssize_t>(sizeof event + event.len);
      }
    }
    return written;
  }

  void run() {
    for (;;) {
      pollfd fds[2] = {{stop.get(), POLLIN, 0}, {inotify.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[0].revents != 0) return;
      if (fds[1].revents == 0) continue;
      if (!change_file_written()) continue;
      std::vector<DeviceInterface> now;
      // A failed look keeps the old list, so the next signal still reports what changed since the
      // last good one.
      if (present_device_interfaces(root, class_guid, now) != kErrorSuccess) continue;
      for (const auto& [type, device] : differences(seen, now)) callback(type, device);
      seen = std::move(now);
    }
  }
};

void signal_device_change(const MachineRoot& root) {
  UniqueFd file(::open((root.run_dir() / kChangeFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660));
  if (file.valid()) (void)!::write(file.get(), "c", 1);
}

std::unique_ptr<DeviceInterfaceWatcher> DeviceInterfaceWatcher::start(const MachineRoot& root, std::string class_guid,
                                                                       Callback callback) {
  auto state = std::make_unique<State>(State{root, std::move(class_guid), std::move(callback), {}, {}, {}, {}});
  state->inotify = UniqueFd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  state->stop = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!state->inotify.valid() || !state->stop.valid()) return nullptr;
  // The watch comes before the first look, so no change falls between them.
  if (::inotify_add_watch(state->inotify.get(), root.run_dir().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) return nullptr;
  present_device_interfaces(state->root, state->class_guid, state->seen);
  // The heap address stays the same when the unique_ptr moves into the watcher below.
  State* running = state.get();
  state->thread = std::thread([running] { running->run(); });
  return std::make_unique<DeviceInterfaceWatcher>(std::move(state));
}

DeviceInterfaceWatcher::DeviceInterfaceWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

DeviceInterfaceWatcher::~DeviceInterfaceWatcher() {
  const std::uint64_t one = 1;
  (void)!::write(state_->stop.get(), &one, sizeof one);
  // A thread cannot join itself, so a callback must not destroy its own watcher.
  if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace platform
