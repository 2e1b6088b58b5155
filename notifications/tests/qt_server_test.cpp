// The server with its Qt presenter on a real X server: started in the
// console session by a client, it shows its icon and dialog, takes the
// states and ends by itself after the final one.
#include <gtest/gtest.h>

#include <filesystem>

#include "notifications/notifications_interface.h"
#include "notifications/notifications_marshal.h"
#include "platform/com/com_ptr.h"
#include "platform/com/remote/session_moniker.h"
#include "platform/machine/machine_db.h"
#include "platform/process/environment.h"
#include "platform/process/liveness.h"
#include "platform/process/process.h"
#include "platform/process/session.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"

namespace notifications {
namespace {

using namespace platform;

// The single test here follows the installed program from its registration to its own end while it
// shows real windows. A client activates it through the console moniker, and its process is then
// looked up in /proc by program path, as no record file names its process id. After that the
// client only sends states and waits for the process to end.
constexpr const char* kProgram = "C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\DUNE9XNotificationsWrapper.exe";

// The running process whose program is `program`.
std::optional<ProcessWatch> process_of(const std::filesystem::path& program) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Only the entries made of digits are processes; the check also keeps stoul from meeting a
    // name it can't convert.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_error;
    // The link can't be read for a process that has just ended or belongs to another user. The
    // path is then empty, matches nothing, and the search goes on.
    if (std::filesystem::read_symlink(entry.path() / "exe", link_error) == program) {
      return ProcessWatch::open(static_cast<ProcessId>(std::stoul(name)));
    }
  }
  return std::nullopt;
}

class QtServer : public platform::testing::MachineRootTest {};

TEST_F(QtServer, ShowsTheStatesAndEndsAfterTheFinalOne) {
  ASSERT_TRUE(get_environment_variable("DISPLAY")) << "runs under an X server";
  // The variable is removed rather than set, as a record path would make the server write lines
  // instead of showing windows.
  set_environment_variable("DUNE9X_NOTIFICATIONS_RECORD", std::nullopt);
  set_environment_variable("DUNE9X_NOTIFICATIONS_TICK_MS", "50");
  set_environment_variable("DUNE9X_NOTIFICATIONS_PAUSE_MS", "20");
  std::filesystem::path program = platform::testing::install_file(root(), NOTIFICATIONS_PROGRAM, kProgram);
  SpawnOptions options;
  options.program = program;
  options.arguments = {program.string(), "/RegServer"};
  SpawnResult registered = Process::spawn(options);
  ASSERT_TRUE(registered.process) << registered.detail;
  // The class has to be registered before the moniker can activate it.
  ASSERT_EQ(registered.process->wait(30000), WaitResult::Signaled);
  MachineDb db(root());
  set_active_console_session(db, 2);
  register_notifications_marshaler();

  ComPtr<IDUNE9XNotifications> object;
  ASSERT_EQ(remote::create_instance_from_session_moniker("Session:Console!clsid:B6ECCEA5-BBF4-47A4-B7E3-630D5813B57B",
                                                         IDUNE9XNotifications::kIid, object.put_void()),
            S_OK);
  // The exe link gives the resolved path, so the program's path is made canonical before the
  // comparison. The lookup comes right after the activation, when the server must already be
  // running.
  std::optional<ProcessWatch> server = process_of(std::filesystem::canonical(program));
  ASSERT_TRUE(server);
  EXPECT_EQ(object->SetState(0, NotificationStateInstalling), S_OK);
  EXPECT_EQ(object->SetState(0, NotificationStateFailed), S_OK);
  // 16 ticks of 50 ms are 800 ms. The object is still held here, so it is the final state that
  // ends the server, not a release.
  EXPECT_EQ(server->wait(60000), WaitResult::Signaled) << "16 ticks after the final state it ends";
}

}  // namespace
}  // namespace notifications
