// An X server of a test's own (Xvfb on the display number it picks), and a
// watcher process that takes it away once a log file says so: a display
// that goes away while a program shows a window on it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace picture::testing {

class OwnXServer {
 public:
  // Returns once the server takes connections; display() is empty when it
  // could not be started.
  OwnXServer();
  ~OwnXServer();
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;

  const std::string& display() const { return display_; }  // ":<number>"
  pid_t pid() const { return pid_; }
  // Ends the server at once, as a display that goes away.
  void Stop();

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// DISPLAY, QT_QPA_PLATFORM and WAYLAND_DISPLAY set as given (nullopt:
// unset) for this object's life, then put back, so no later test of the same
// process meets a display that is gone.
class ScopedDisplayEnvironment {
 public:
  ScopedDisplayEnvironment(const std::optional<std::string>& display, const std::optional<std::string>& platform);
  ~ScopedDisplayEnvironment();
  ScopedDisplayEnvironment(const ScopedDisplayEnvironment&) = delete;
  ScopedDisplayEnvironment& operator=(const ScopedDisplayEnvironment&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// A process of its own that kills `server` once `log` holds `text`; it ends
// with 0 then, with 1 when the text did not come within a minute. Reap it
// with waitpid.
pid_t KillWhenLogSays(pid_t server, const std::filesystem::path& log, const std::string& text);

}  // namespace picture::testing
