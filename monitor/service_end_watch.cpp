// The watch over the services' processes.
#include "monitor/service_end_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>

#include <algorithm>

#include "platform/process/pidfd.h"
#include "platform/service/service_status.h"

namespace monitor {

namespace {

using namespace platform;

// A record replaced without the folder's notice (a full inotify queue) is
// still read again after this long.
constexpr int kRefreshMs = 5000;

// Both descriptors are opened non-blocking, so the read that finds nothing left fails and ends the
// loop. What was read is dropped, because Refresh reads the records anew.
void Drain(int fd) {
  char buffer[4096];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

ServiceEndWatch::ServiceEndWatch(MachineRoot root, Event ended)
    : m_Root(std::move(root)),
      m_Ended(std::move(ended)),
      m_Wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_Records(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
  if (m_Records.valid()) {
    // Only the folder is wanted, so any service name would do here.
    const std::filesystem::path folder = service_paths(m_Root, "x").status.parent_path();
    ::inotify_add_watch(m_Records.get(), folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  // Started last, so that Run finds both descriptors ready.
  m_Thread = std::thread([this] { Run(); });
}

ServiceEndWatch::~ServiceEndWatch() {
  {
    std::lock_guard lock(m_Mutex);
    m_Done = true;
  }
  // Ends a poll in progress, so the join need not wait out kRefreshMs.
  Wake();
  m_Thread.join();
}

void ServiceEndWatch::Follow(std::vector<std::string> names) {
  {
    std::lock_guard lock(m_Mutex);
    if (names == m_Names) return;
    m_Names = std::move(names);
  }
  Wake();
}

void ServiceEndWatch::Wake() {
  const std::uint64_t one = 1;
  // A write refused because the counter is full does no harm: the descriptor is then readable
  // already and poll returns.
  [[maybe_unused]] const ssize_t written = ::write(m_Wake.get(), &one, sizeof one);
}

void ServiceEndWatch::Refresh() {
  std::vector<std::string> names;
  {
    std::lock_guard lock(m_Mutex);
    // Copied so that Follow is not held up while the records are read.
    names = m_Names;
  }
  std::set<std::uint32_t> current;
  bool ended = false;
  for (const std::string& name : names) {
    const ServicePaths paths = service_paths(m_Root, name);
    const std::optional<ServiceStatus> record = read_service_status(paths);
    // Such a pid stays out of `current`, so the clean-up below forgets it and no end is told for
    // it.
    if (!record || record->process_id == 0 || record->current_state == kServiceStopped) continue;
    const std::uint32_t pid = record->process_id;
    current.insert(pid);
    if (m_Followed.count(pid) != 0 || m_Told.count(pid) != 0) continue;
    // The pidfd is the service's process only while the record still names
    // it and the service's life lock is held.
    UniqueFd process(open_pidfd(static_cast<pid_t>(pid)));
    // If the record changed meanwhile but the service is alive, neither branch applies and a later
    // turn tries again.
    const std::optional<ServiceStatus> again = read_service_status(paths);
    if (process.valid() && service_process_alive(paths) && again && again->process_id == pid) {
      m_Followed.emplace(pid, std::move(process));
    } else if (!service_process_alive(paths)) {
      m_Told.insert(pid);
      ended = true;
    }
  }
  // Processes no record names any more are not followed.
  std::erase_if(m_Followed, [&](const auto& entry) { return current.count(entry.first) == 0; });
  // Once forgotten here, a pid that the system hands out again can be followed and told anew.
  std::erase_if(m_Told, [&](std::uint32_t pid) { return current.count(pid) == 0; });
  if (ended) m_Ended.set();
}

void ServiceEndWatch::Run() {
  for (;;) {
    {
      std::lock_guard lock(m_Mutex);
      if (m_Done) return;
    }
    Refresh();
    // Two fixed entries come first, so pids[0] belongs to fds[2] and pids[i] to fds[i + 2].
    std::vector<pollfd> fds = {{m_Wake.get(), POLLIN, 0}, {m_Records.get(), POLLIN, 0}};
    std::vector<std::uint32_t> pids;
    for (const auto& [pid, process] : m_Followed) {
      fds.push_back({process.get(), POLLIN, 0});
      pids.push_back(pid);
    }
    ::poll(fds.data(), fds.size(), kRefreshMs);
    // Drained before the next Refresh: a change that comes during it leaves its descriptor
    // readable, and the next poll returns at once.
    Drain(m_Wake.get());
    if (m_Records.valid()) Drain(m_Records.get());
    bool ended = false;
    for (std::size_t i = 0; i < pids.size(); ++i) {
      if ((fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      m_Followed.erase(pids[i]);
      // A crashed service's record may still name this pid; without the entry Refresh would set
      // the event again each turn.
      m_Told.insert(pids[i]);
      ended = true;
    }
    if (ended) m_Ended.set();
  }
}

}  // namespace monitor
