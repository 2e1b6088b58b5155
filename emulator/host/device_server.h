// Serves one machine's emulated bus to every process that loads the bridge:
// a Unix socket, one thread per connection, each request one bridge call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "emulator/core/bus.h"
#include "platform/machine/machine_root.h"

namespace emulator {

class DeviceServer {
 public:
  // `idle_limit`: with no client for this long the server ends (0: never).
  DeviceServer(Bus& bus, std::filesystem::path socket_path, std::chrono::milliseconds idle_limit);
  ~DeviceServer();
  DeviceServer(const DeviceServer&) = delete;
  DeviceServer& operator=(const DeviceServer&) = delete;

  // Only callers who may use `root`'s servers are served (the socket is the
  // owner's alone, and so are the callers served: the owner and the
  // superuser); without, any caller that reaches the socket is.
  void admit_only_users_of(platform::MachineRoot root) { root_.emplace(std::move(root)); }
  // Binds and listens; throws std::system_error when it cannot.
  void listen();
  // Serves until stop(), the idle limit, or the socket file being removed
  // (its machine root is gone).
  void run();
  // Ends run() from another thread.
  void stop();

 private:
  void serve(int fd);
  bool socket_still_ours() const;
  bool admitted(int fd) const;

  Bus& bus_;
  std::filesystem::path socket_path_;
  std::chrono::milliseconds idle_limit_;
  std::optional<platform::MachineRoot> root_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  dev_t socket_device_ = 0;
  ino_t socket_inode_ = 0;
  // Connection threads run detached; the destructor waits for them to end.
  std::mutex clients_mutex_;
  std::condition_variable clients_done_;
  std::vector<int> client_fds_;
};

}  // namespace emulator
