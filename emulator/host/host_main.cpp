// dune9x-usbhost: the emulated scanner hardware of one machine root, as a
// process of its own. Started on demand by the bridge library; one per root
// (a lock file in run/ keeps a second one out); ends after a while without
// clients, or when its machine root disappears.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "emulator/host/bus_registry.h"
#include "emulator/host/device_server.h"
#include "emulator/host/protocol.h"
#include "platform/devices/device_notifications.h"
#include "platform/devices/scanner_nodes.h"
#include "platform/machine/machine_root.h"

namespace {

constexpr int kDefaultIdleSeconds = 120;
constexpr int kLockAttempts = 60;

struct Options {
  std::string root;
  int ready_fd = -1;
  bool foreground = false;
};

void tell(int& fd, char what) {
  if (fd < 0) return;
  [[maybe_unused]] ssize_t ignored = ::write(fd, &what, 1);
  ::close(fd);
  fd = -1;
}

int idle_seconds() {
  const char* text = std::getenv("DUNE9X_USBHOST_IDLE_SECONDS");
  if (text == nullptr || *text == '\0') return kDefaultIdleSeconds;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return *end == '\0' && value >= 0 && value < 86400 ? static_cast<int>(value) : kDefaultIdleSeconds;
}

int serve(Options& options) {
  const platform::MachineRoot root =
      options.root.empty() ? platform::MachineRoot::current() : platform::MachineRoot(options.root);
  // The host serves a machine that exists; it never makes one up (a root
  // removed under a starting host stays removed).
  if (!std::filesystem::is_directory(root.directory())) {
    throw std::runtime_error("no machine root at " + root.directory().string());
  }
  const auto run_dir = root.run_dir();
  root.open_run_dir();  // never the root itself

  // The host lock is held for the host's whole life: a second host gives way.
  // A host on its way out (its root's socket was taken away) may still hold
  // it for a moment, so wait a little before giving way.
  // Only another host is a reason to give way; a lock that cannot be had at
  // all is a fault of its own, said as such.
  const std::string lock_path = emulator::wire::host_lock_path(run_dir).string();
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (lock_fd < 0) throw std::runtime_error("cannot open the host lock " + lock_path + ": " + std::strerror(errno));
  bool locked = false;
  for (int attempt = 0; attempt < kLockAttempts && !locked; ++attempt) {
    locked = ::flock(lock_fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked && errno != EWOULDBLOCK && errno != EINTR) {
      throw std::runtime_error("cannot lock the host lock " + lock_path + ": " + std::strerror(errno));
    }
    if (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!locked) {
    tell(options.ready_fd, 'B');
    return 0;
  }

  emulator::Bus bus(emulator::devices_folder(root));
  emulator::restore_bus(root, bus);
  // Throws when the machine cannot record the bus: the bus then leaves an
  // add, attach or detach unmade, and the caller learns that it did not
  // take effect.
  auto publish = [&root](const std::vector<emulator::DeviceInfo>& devices) {
    try {
      emulator::publish_bus(root, devices);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "dune9x-usbhost: cannot publish the bus: %s\n", e.what());
      throw std::runtime_error(std::string("the machine database cannot record it (") + e.what() + ")");
    }
    // An attached scanner brings its USB, disk and volume nodes.
    if (platform::add_bus_device_nodes(root) != platform::kErrorSuccess) {
      std::fprintf(stderr, "dune9x-usbhost: cannot record the device nodes\n");
      throw std::runtime_error("the device nodes cannot be recorded");
    }
  };
  // Once the bus took the change: device-interface watchers of every
  // process look again, and find the devices as recorded.
  auto announce = [&root] { platform::signal_device_change(root); };
  // A new machine's first devices are on the bus from the start; a host
  // that cannot record them now serves all the same.
  try {
    bus.set_change_listener(publish, announce);
  } catch (const std::exception&) {
  }

  emulator::DeviceServer server(bus, emulator::wire::socket_path(run_dir), std::chrono::seconds(idle_seconds()));
  server.admit_only_users_of(root);
  server.listen();
  tell(options.ready_fd, 'R');
  server.run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--root" && i + 1 < argc) {
      options.root = argv[++i];
    } else if (arg == "--ready-fd" && i + 1 < argc) {
      options.ready_fd = std::atoi(argv[++i]);
    } else if (arg == "--foreground") {
      options.foreground = true;
    } else {
      std::fprintf(stderr, "usage: dune9x-usbhost [--root DIR] [--ready-fd N] [--foreground]\n");
      return 2;
    }
  }
  if (options.ready_fd >= 0) ::fcntl(options.ready_fd, F_SETFD, FD_CLOEXEC);
  if (!options.foreground) {
    // Leave the starting process's session and family: the hardware outlives
    // the program that first touched it.
    ::setsid();
    const pid_t child = ::fork();
    if (child < 0) {
      std::perror("dune9x-usbhost: fork");
      return 1;
    }
    if (child > 0) _exit(0);
  }
  try {
    return serve(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dune9x-usbhost: %s\n", e.what());
    tell(options.ready_fd, 'E');
    return 1;
  }
}
