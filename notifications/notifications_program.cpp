// Start-up of the notifications program.
#include "notifications/notifications_program.h"

#include <filesystem>
#include <memory>
#include <vector>

#include "notifications/notifications_registration.h"
#include "notifications/notifications_server.h"
#include "notifications/qt_presenter.h"
#include "notifications/recording_presenter.h"
#include "platform/base/bitness.h"
#include "platform/files/path_mapping.h"
#include "platform/machine/machine_root.h"
#include "platform/process/environment.h"
#include "platform/process/process.h"
#include "platform/process/session.h"

namespace notifications {

namespace {

using namespace platform;

// The program's LocalServer32 command: its Windows path, quoted when it
// holds a blank so no shorter path is ever taken for it.
std::string own_server_command() {
  std::error_code error;
  std::filesystem::path host = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  // A file with no Windows path keeps its host path. C:\My Tools\a.exe comes back in quotes,
  // C:\Tools\a.exe without.
  std::string path = host_to_windows_path(host, MachineRoot::current()).value_or(host.string());
  return path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
}

// Reads the variables only and opens no display; one that is set but empty counts as absent.
bool display_available() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    std::optional<std::string> value = get_environment_variable(name);
    if (value && !value->empty()) return true;
  }
  return false;
}

}  // namespace

// Settles registration first, so a switch needs no presenter and starts no server, and its HRESULT
// becomes the exit code. The server then runs on the calling thread with a presenter that lives in
// this frame until it returns.
std::uint32_t RunNotificationsProgram(int& argc, char** argv) {
  // Comes before the registration and the server, so both run as the 32-bit program.
  set_process_bitness(Bitness::X86);
  // With argc 0 there is no program name to skip, and the list is empty.
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (ServerSwitch command = parse_server_switches(arguments); command != ServerSwitch::kNone) {
    return static_cast<std::uint32_t>(run_registration_switch(command, own_server_command()));
  }
  const ServerTimings timings = timings_from_environment();
  std::optional<std::string> record = get_environment_variable("DUNE9X_NOTIFICATIONS_RECORD");
  if (record && !record->empty()) {
    RecordingPresenter presenter{std::filesystem::path(*record)};
    std::string start = "server pid=" + std::to_string(current_process_id()) +
                        " session=" + std::to_string(current_session_id()) + " arguments=";
    // A blank goes before each argument, so the arguments a and b are noted as "arguments= a b".
    for (const std::string& argument : arguments) start += " " + argument;
    presenter.note(start);
    return RunNotificationsServer(presenter, timings);
  }
  if (display_available()) {
    // The switches were read from the copy in arguments, so nothing the presenter does to argc and
    // argv can change that choice.
    QtPresenter presenter(argc, argv);
    return RunNotificationsServer(presenter, timings);
  }
  RecordingPresenter presenter;
  return RunNotificationsServer(presenter, timings);
}

}  // namespace notifications
