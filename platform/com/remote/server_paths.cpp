// The run/com/ names of a class's server and the locks on them.
#include "platform/com/remote/server_paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <thread>

namespace platform::remote {

namespace {

std::filesystem::path session_folder(const MachineRoot& root, SessionId session) {
  return root.run_dir() / ("session-" + std::to_string(session));
}

std::filesystem::path server_folder(const MachineRoot& root, std::optional<SessionId> session) {
  return (session ? session_folder(root, *session) : root.run_dir()) / "com";
}

Win32Error make_folder(const std::filesystem::path& folder, mode_t mode) {
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) return errno == EACCES ? kErrorAccessDenied : kErrorPathNotFound;
  return kErrorSuccess;
}

}  // namespace

ServerPaths server_paths(const MachineRoot& root, const CLSID& clsid, std::optional<SessionId> session) {
  std::filesystem::path folder = server_folder(root, session);
  std::string name = to_string(clsid);
  return ServerPaths{folder / name, folder / (name + ".start"), folder / (name + ".serving")};
}

Win32Error prepare_server_folder(const MachineRoot& root, std::optional<SessionId> session) {
  // run/ of a root that is there: a removed root is never made again here.
  if (std::error_code error; !std::filesystem::is_directory(root.run_dir(), error)) {
    try {
      root.open_run_dir();
    } catch (const MachineRootError&) {
      return kErrorPathNotFound;
    }
  }
  if (!session) return make_folder(server_folder(root, session), 0700);
  if (Win32Error made = make_folder(session_folder(root, *session), 0700); made != kErrorSuccess) return made;
  return make_folder(server_folder(root, session), 0700);
}

UniqueFd take_file_lock(const std::filesystem::path& path, Deadline deadline) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return fd;
  // flock has no time-out of its own: the holder may be stopped, so try
  // again in short steps until the deadline.
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK && errno != EINTR) return UniqueFd();
    if (Clock::now() >= deadline) {
      errno = ETIMEDOUT;
      return UniqueFd();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace platform::remote
