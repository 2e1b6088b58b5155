// Follows the processes of the services it is told about and sets an event
// as soon as one of them ends, so that the monitor's loop looks at a crashed
// service at once instead of at its next idle turn.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine/machine_root.h"
#include "platform/process/unique_fd.h"
#include "platform/sync/kernel_objects.h"

namespace monitor {

class ServiceEndWatch {
 public:
  // `ended` is set (from the watch's own thread) when a followed process ends.
  ServiceEndWatch(platform::MachineRoot root, platform::Event ended);
  ~ServiceEndWatch();
  ServiceEndWatch(const ServiceEndWatch&) = delete;
  ServiceEndWatch& operator=(const ServiceEndWatch&) = delete;

  // The services to follow from now on; their records are read again at
  // once and whenever one is replaced.
  void Follow(std::vector<std::string> names);

 private:
  void Run();
  // Follows each named service's running process; a process that ended
  // before it was followed counts as ended now.
  void Refresh();
  void Wake();

  platform::MachineRoot m_Root;
  platform::Event m_Ended;
  platform::UniqueFd m_Wake;     // eventfd: new names or the end of the watch
  platform::UniqueFd m_Records;  // inotify on the folder of the status records
  std::mutex m_Mutex;
  std::vector<std::string> m_Names;
  bool m_Done = false;
  // Watch thread only: followed processes by pid, and the pids already told.
  std::map<std::uint32_t, platform::UniqueFd> m_Followed;
  std::set<std::uint32_t> m_Told;
  std::thread m_Thread;
};

}  // namespace monitor
