// A recording stand-in for helper programs the installation runs, installed
// under their Windows names ("RegSvr32.exe", "net.exe", a service program).
// Every run appends one line to <root>/records/<lower-case file name>.log:
// its arguments and working folder, tab-separated ("/s\t/u\tC:\x.dll\tcwd=C:\...").
// What it does besides recording:
//   net stop NAME        stops the service through the service manager (exit 2 if it can't
//                        within SYSTEM_SHIM_NET_WAIT_MS, 20000 ms unless set)
//   X -Service           installs the service named after the file (auto start), running this file
//   X -UnregServer       removes that service
//   RegSvr32 /s [/u] P   exit 3 when P does not exist
// Started by the service manager it runs as that service until stopped,
// recording "service-start" and "service-stop"; while the file
// <root>/records/<lower-case file name>.crash exists, its process ends
// (SIGKILL) half a second after it reported running, as a crashing service's does.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/path_mapping.h"
#include "platform/machine/machine_root.h"
#include "platform/modules/module_loader.h"
#include "platform/process/process.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/service/service_host.h"
#include "platform/sync/kernel_objects.h"

namespace {

using namespace platform;

constexpr std::uint32_t kCrashAfterMs = 500;

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string OwnWindowsPath() { return module_file_name(nullptr).value_or(std::string()); }

std::string OwnFileName(const char* argv0) {
  const std::string path = OwnWindowsPath();
  const std::string name = path.empty() ? std::string(argv0) : path;
  const std::size_t slash = name.find_last_of("\\/");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::filesystem::path RecordsFolder() { return MachineRoot::current().directory() / "records"; }

void Record(const std::string& file_name, const std::string& line) {
  const std::filesystem::path folder = RecordsFolder();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const std::string text = line + "\n";
  const int fd = ::open((folder / (Lower(file_name) + ".log")).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) return;
  // One write per line, so lines of concurrent runs never interleave.
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

std::string Stem(const std::string& file_name) { return file_name.substr(0, file_name.rfind('.')); }

int RunAsService(const std::string& name, const std::string& file_name) {
  const Win32Error error = run_service_dispatcher(name, [&](const std::vector<std::string>&) {
    Event stop = Event::create(EventReset::kManual, false).object;
    ServiceStatusHandle handle = nullptr;
    handle = register_service_ctrl_handler_ex(
        name, [&](std::uint32_t control, std::uint32_t, std::span<const std::uint8_t>) -> std::uint32_t {
          if (control == kServiceControlStop || control == kServiceControlShutdown) {
            ServiceStatus pending;
            pending.current_state = kServiceStopPending;
            set_service_status(handle, pending);
            stop.set();
          }
          return 0;
        });
    if (handle == nullptr) return;
    ServiceStatus status;
    status.controls_accepted = kServiceAcceptStop | kServiceAcceptShutdown;
    Record(file_name, "service-start");
    status.current_state = kServiceRunning;
    set_service_status(handle, status);
    std::error_code error;
    if (std::filesystem::exists(RecordsFolder() / (Lower(file_name) + ".crash"), error) &&
        stop.wait(kCrashAfterMs) != kWaitObject0) {
      Record(file_name, "service-crash");
      ::raise(SIGKILL);
    }
    stop.wait(kWaitForever);
    Record(file_name, "service-stop");
    status.controls_accepted = 0;
    status.current_state = kServiceStopped;
    set_service_status(handle, status);
  });
  exit_process(error);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string file_name = OwnFileName(argc > 0 ? argv[0] : "shim");
  if (const char* service = std::getenv(kServiceNameVariable); service != nullptr && *service != '\0') {
    return RunAsService(service, file_name);
  }
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string line;
  for (const std::string& arg : args) line += arg + "\t";
  std::error_code error;
  const std::optional<std::string> cwd =
      host_to_windows_path(std::filesystem::current_path(error), MachineRoot::current());
  Record(file_name, line + "cwd=" + cwd.value_or("?"));

  const std::string lower = Lower(file_name);
  if (lower == "net.exe") {
    if (args.size() != 2 || Lower(args[0]) != "stop") return 1;
    ServiceStatus status;
    const char* wait = std::getenv("SYSTEM_SHIM_NET_WAIT_MS");
    const std::uint32_t wait_ms = wait != nullptr ? static_cast<std::uint32_t>(std::strtoul(wait, nullptr, 10)) : 20000;
    const Win32Error stopped = stop_service_and_wait(args[1], wait_ms, status);
    return stopped == kErrorSuccess || stopped == kErrorServiceNotActive ? 0 : 2;
  }
  if (lower == "regsvr32.exe") {
    if (args.empty()) return 1;
    const MappedPath target = map_windows_path(args.back());
    return target && std::filesystem::exists(target.host(), error) ? 0 : 3;
  }
  if (args.size() == 1 && args[0] == "-Service") {
    ServiceConfig config;
    config.name = Stem(file_name);
    config.display_name = config.name;
    config.binary_path = "\"" + OwnWindowsPath() + "\"";
    config.start = kServiceAutoStart;
    const Win32Error created = create_service(config);
    return created == kErrorSuccess || created == kErrorServiceExists ? 0 : 4;
  }
  if (args.size() == 1 && args[0] == "-UnregServer") {
    const Win32Error deleted = delete_service(Stem(file_name));
    return deleted == kErrorSuccess || deleted == kErrorServiceDoesNotExist ? 0 : 5;
  }
  return 0;
}
