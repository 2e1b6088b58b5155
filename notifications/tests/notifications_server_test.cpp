// The notifications server between real processes: a client in this test
// creates the object through the console session's moniker, the server
// starts in that session and records what it would show; it ends after the
// final state's ticks or after its idle time, and nobody at the console
// means a failure and no server.
#include <sys/inotify.h>

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "notifications/notifications_interface.h"
#include "notifications/notifications_marshal.h"
#include "platform/com/com_ptr.h"
#include "platform/com/remote/local_activation.h"
#include "platform/com/remote/session_moniker.h"
#include "platform/machine/machine_db.h"
#include "platform/process/environment.h"
#include "platform/process/liveness.h"
#include "platform/process/process.h"
#include "platform/process/session.h"
#include "platform/process/unique_fd.h"
#include "platform/registry/registry_key.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"

namespace notifications {
namespace {

using namespace platform;
using Clock = std::chrono::steady_clock;

// The tests here run the real notifications program in a process of its own and judge it by the
// record file it writes. The fixture installs and registers the program under a temporary machine
// root and sets the console session; a test then activates the object through the moniker and
// calls SetState on it. What the server did is learnt by polling the record for lines, and its end
// by watching its process. Environment variables have to be set before the first activation, since
// that starts the server.
constexpr const char* kProgram = "C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\DUNE9XNotificationsWrapper.exe";
constexpr const char* kMoniker = "Session:Console!clsid:B6ECCEA5-BBF4-47A4-B7E3-630D5813B57B";
// The number also stands in the expected first record line as "session=3", so the two change
// together.
constexpr SessionId kConsole = 3;
// Generous: the suite also runs under the thread checker on a loaded machine.
constexpr auto kPatience = std::chrono::seconds(60);

// Whether every thread of `pid` shows as stopped ('T') in /proc.
bool all_threads_stopped(ProcessId pid) {
  // With the error code, opening the directory of a process that is already gone gives an empty
  // loop instead of an exception.
  std::error_code error;
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself hold a ')', so the search runs from
    // the end; the state letter is two places further. In "12 (a) b) T 1" the last ')' is at index
    // 8 and the 'T' at index 10.
    std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'T') return false;
    any = true;
  }
  // A process with no task listed counts as not stopped, so a vanished process makes the caller
  // run into its deadline instead of passing.
  return any;
}

// A stop signal takes effect a moment after it is sent; waits for it.
bool wait_until_stopped(ProcessId pid) {
  const auto deadline = Clock::now() + kPatience;
  while (!all_threads_stopped(pid)) {
    // The deadline is looked at only after a failed check, so the state is read at least once.
    if (Clock::now() >= deadline) return false;
    ::poll(nullptr, 0, 5);
  }
  return true;
}

// Gives each test a registered server program, short server timings and helpers that read the
// record. The server isn't started here: that happens in the first successful create() of a test.
class NotificationsServer : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    record_ = root().directory() / "notifications.log";
    set_environment_variable("DUNE9X_NOTIFICATIONS_RECORD", record_.string());
    // The timings are tied to numbers in the tests: at 40 ms a tick, the 300 ms idle time is 7.5
    // ticks and the 16 ticks of a final state take 640 ms. A test that needs other values
    // overrides them before it calls create().
    set_environment_variable("DUNE9X_NOTIFICATIONS_TICK_MS", "40");
    set_environment_variable("DUNE9X_NOTIFICATIONS_IDLE_MS", "300");
    set_environment_variable("DUNE9X_NOTIFICATIONS_PAUSE_MS", "20");
    std::filesystem::path program = platform::testing::install_file(root(), NOTIFICATIONS_PROGRAM, kProgram);
    SpawnOptions options;
    options.program = program;
    // The program's path comes first because the list includes the program's own name as its first
    // argument.
    options.arguments = {program.string(), "/RegServer"};
    SpawnResult registered = Process::spawn(options);
    ASSERT_TRUE(registered.process) << registered.detail;
    // Registration must have ended, and with exit code 0, before a test activates the class.
    ASSERT_EQ(registered.process->wait(30000), WaitResult::Signaled);
    ASSERT_EQ(registered.process->exit_code(), 0u);
    MachineDb db(root());
    set_active_console_session(db, kConsole);
    register_notifications_marshaler();
  }

  // Hands the HRESULT back unchecked, so tests can also expect failures and client threads can
  // call it without a fatal assertion.
  HRESULT create(ComPtr<IDUNE9XNotifications>& object) {
    return remote::create_instance_from_session_moniker(kMoniker, IDUNE9XNotifications::kIid, object.put_void());
  }

  // Reads the whole record anew at each call. A record that doesn't exist yet gives an empty list,
  // which the waiting helpers take as "nothing so far".
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream file(record_);
    for (std::string line; std::getline(file, line);) out.push_back(line);
    return out;
  }

  // Waits for the record to hold a line for which `wanted` is true; its index.
  std::optional<std::size_t> wait_for(const std::function<bool(const std::string&)>& wanted) {
    // The watch is set up before the record is first read, so a line written between the reading
    // and the poll still leaves an event that wakes the poll.
    UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    // The directory is watched, not the file, because the server may not have created the record
    // yet.
    if (watch.valid()) ::inotify_add_watch(watch.get(), record_.parent_path().c_str(), IN_MODIFY | IN_CREATE);
    const auto deadline = Clock::now() + kPatience;
    for (;;) {
      // The record is read before the deadline is checked, so lines that arrive during the last
      // wait are still found.
      std::vector<std::string> now = lines();
      for (std::size_t i = 0; i < now.size(); ++i) {
        if (wanted(now[i])) return i;
      }
      if (Clock::now() >= deadline) return std::nullopt;
      // Were there no watch, the descriptor would be negative; poll ignores such an entry and
      // simply waits out its 200 ms, which leaves plain polling.
      pollfd ready{watch.get(), POLLIN, 0};
      // The 200 ms limit brings the loop back to the deadline check even when no event comes.
      if (::poll(&ready, 1, 200) > 0) {
        char drain[4096];
        // Empties the queue, or the next poll would return at once for old events. The descriptor
        // is non-blocking, so the read fails when nothing is left and ends the loop.
        while (::read(watch.get(), drain, sizeof drain) > 0) {
        }
      }
    }
  }

  // The search starts at the first line each time, so a line recorded before the call satisfies it
  // at once. Successive waits therefore prove that lines exist, not the order they came in.
  std::optional<std::size_t> wait_for_prefix(const std::string& prefix) {
    return wait_for([&](const std::string& line) { return line.starts_with(prefix); });
  }

  // The server's process, from its first record line.
  std::optional<ProcessWatch> server_process() {
    std::optional<std::size_t> start = wait_for_prefix("server pid=");
    if (!start) return std::nullopt;
    std::string line = lines()[*start];
    // The conversion stops at the first character that isn't a digit: "server pid=4711 session=3"
    // gives 4711.
    ProcessId pid = static_cast<ProcessId>(std::stoul(line.substr(std::string("server pid=").size())));
    return ProcessWatch::open(pid);
  }

  std::filesystem::path record_;
};

// At 300 ms a tick the 16 final ticks last about 4.8 seconds, which leaves time to see the ready
// state before the failed state replaces it. The tick length is changed before create(), so the
// server starts with it.
TEST_F(NotificationsServer, FollowsTheStatesAndEndsSixteenTicksAfterTheFinalOne) {
  // Slow enough ticks that a loaded machine still sees "ready" before "failed".
  set_environment_variable("DUNE9X_NOTIFICATIONS_TICK_MS", "300");
  ComPtr<IDUNE9XNotifications> object;
  ASSERT_EQ(create(object), S_OK);
  ASSERT_EQ(object->SetState(static_cast<std::int32_t>(::getpid()), NotificationStateInstalling), S_OK);
  std::optional<ProcessWatch> server = server_process();
  ASSERT_TRUE(server);
  EXPECT_EQ(lines()[0], "server pid=" + std::to_string(server->pid()) + " session=3 arguments= -Embedding");
  ASSERT_TRUE(wait_for_prefix("tray add icon=204"));
  ASSERT_TRUE(wait_for_prefix("dialog create icon=204"));
  ASSERT_TRUE(wait_for_prefix("tray modify icon=205 balloon=user:201 title=\"Installing device driver software\""));

  ASSERT_EQ(object->SetState(0, NotificationStateReady), S_OK);
  ASSERT_TRUE(wait_for_prefix("tray modify icon=202 balloon=user:202 title=\"Your device is ready to use\""));
  ASSERT_TRUE(wait_for_prefix("dialog update icon=202"));
  ASSERT_EQ(object->SetState(0, NotificationStateFailed), S_OK);
  ASSERT_TRUE(wait_for_prefix("tray modify icon=203 balloon=user:203"));
  // Keeps the index of the line, because the count of final ticks below is taken relative to it.
  std::optional<std::size_t> destroyed = wait_for_prefix("dialog destroy");
  ASSERT_TRUE(destroyed);
  ASSERT_TRUE(wait_for_prefix("tray delete"));
  // The end comes with the object still held: the final state ends the server.
  EXPECT_EQ(server->wait(60000), WaitResult::Signaled);

  // Ready and failed are both final: their ticks count together.
  std::vector<std::string> all = lines();
  std::size_t final_ticks = 0;
  // The range goes one line past "dialog destroy", since the last tick takes the dialog down first
  // and updates the icon afterwards. With 2 ready ticks, for example, 13 failed ones come before
  // that line and the 14th right after it, 16 together.
  for (std::size_t i = 0; i <= *destroyed + 1 && i < all.size(); ++i) {
    if (all[i].starts_with("tray modify icon=202") || all[i].starts_with("tray modify icon=203")) ++final_ticks;
  }
  EXPECT_EQ(final_ticks, 16u) << "the 16th tick of a final state is its last";
  EXPECT_TRUE(all[*destroyed + 1].starts_with("tray modify icon=203")) << all[*destroyed + 1];
  EXPECT_NE(object->SetState(0, 1), S_OK) << "the server is gone";
}

// The installing state isn't final, so nothing but the idle time can end this server, and that
// must not run while a client holds the object.
TEST_F(NotificationsServer, EndsItsIdleTimeAfterTheLastReleaseNotWhileHeld) {
  ComPtr<IDUNE9XNotifications> object;
  ASSERT_EQ(create(object), S_OK);
  ASSERT_EQ(object->SetState(0, NotificationStateInstalling), S_OK);
  std::optional<ProcessWatch> server = server_process();
  ASSERT_TRUE(server);
  // Held through twice its idle time in ticks (two lines a tick), it stays.
  ASSERT_TRUE(wait_for_prefix("tray modify"));
  const std::size_t ticks_before = lines().size();
  // The predicate ignores the line it is given and counts the whole record again. 30 more lines
  // are 15 ticks, at 40 ms each 600 ms, which is twice the 300 ms idle time.
  ASSERT_TRUE(wait_for([&](const std::string&) { return lines().size() > ticks_before + 2 * 15; }));
  EXPECT_TRUE(server->alive());
  // This is the last reference, so only from here may the idle time run out.
  object.reset();
  EXPECT_EQ(server->wait(60000), WaitResult::Signaled);
  // No final state took the dialog down earlier, so the close does it, after removing the icon.
  // After a final state the order is reversed and "tray delete" comes last.
  EXPECT_EQ(lines().back(), "dialog destroy") << "the icon went first, then the dialog";
}

// The second client's ready state has to appear in the record that holds a single "server pid="
// line, which shows that both references reach one process.
TEST_F(NotificationsServer, SecondClientMeetsTheRunningServer) {
  ComPtr<IDUNE9XNotifications> first, second;
  ASSERT_EQ(create(first), S_OK);
  ASSERT_EQ(create(second), S_OK);
  ASSERT_EQ(first->SetState(0, 0), S_OK);
  ASSERT_EQ(second->SetState(0, 1), S_OK);
  ASSERT_TRUE(wait_for_prefix("tray modify icon=202"));
  std::vector<std::string> all = lines();
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& l) { return l.starts_with("server pid="); }), 1);
}

TEST_F(NotificationsServer, ClientsRacingToStartItStartOneServer) {
  // The start lock lets one of them start it; the others meet it.
  std::vector<std::thread> clients;
  std::atomic<int> created{0};
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&, i] {
      ComPtr<IDUNE9XNotifications> object;
      // A client counts only when both its activation and its call succeeded; the states alternate
      // between 0 and 1. The counter is atomic because four threads raise it.
      if (create(object) == S_OK && object->SetState(0, i % 2) == S_OK) ++created;
    });
  }
  // All clients are joined before the counter and the record are read.
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(created.load(), 4);
  std::vector<std::string> all = lines();
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& l) { return l.starts_with("server pid="); }), 1);
}

// The test's own process id and 0 are accepted elsewhere, but one that isn't the caller's gives
// E_INVALIDARG. The refusal leaves the object usable, as the call after it shows.
TEST_F(NotificationsServer, AnotherProcessIdIsRefused) {
  ComPtr<IDUNE9XNotifications> object;
  ASSERT_EQ(create(object), S_OK);
  EXPECT_EQ(object->SetState(static_cast<std::int32_t>(::getpid()) + 1, 1), E_INVALIDARG);
  EXPECT_EQ(object->SetState(0, 1), S_OK);
}

TEST_F(NotificationsServer, NobodyAtTheConsoleFailsAndStartsNothing) {
  MachineDb db(root());
  const struct {
    // Each case breaks one of the two conditions: first there is no console session, then session
    // 3 exists but nobody is logged on to it.
    SessionId console;
    bool logged_on;
  } cases[] = {{kNoSession, true}, {kConsole, false}};
  for (const auto& c : cases) {
    set_active_console_session(db, c.console);
    set_console_user_logged_on(db, c.logged_on);
    ComPtr<IDUNE9XNotifications> object;
    EXPECT_EQ(create(object), HRESULT_FROM_WIN32(kErrorNoSuchLogonSession)) << c.console;
    EXPECT_FALSE(object);
    // A server writes its "server pid=" line as the first of the record, so a missing file stands
    // for a server that never ran.
    EXPECT_FALSE(std::filesystem::exists(record_)) << "no server was started";
  }
  void* raw = nullptr;
  EXPECT_EQ(remote::create_instance_in_session(7, CLSID_DUNE9XNotifications, IDUNE9XNotifications::kIid, &raw),
            HRESULT_FROM_WIN32(kErrorNoSuchLogonSession))
      << "only the console's session";
  EXPECT_FALSE(std::filesystem::exists(record_));
}

TEST_F(NotificationsServer, AStoppedServerIsATimeOutAndAKilledOneAFailureNeverAHang) {
  // Cuts the wait for a call's answer to half a second, so that the call to the stopped server
  // ends soon.
  set_environment_variable("DUNE9X_COM_CALL_TIMEOUT_MS", "500");
  ComPtr<IDUNE9XNotifications> object;
  ASSERT_EQ(create(object), S_OK);
  ASSERT_EQ(object->SetState(0, 0), S_OK);
  std::optional<ProcessWatch> server = server_process();
  ASSERT_TRUE(server);
  ASSERT_EQ(::kill(static_cast<pid_t>(server->pid()), SIGSTOP), 0);
  // The signal's sender gets no word of when it takes effect; a thread still running could answer
  // the next call and spoil the expected timeout.
  ASSERT_TRUE(wait_until_stopped(server->pid()));
  EXPECT_EQ(object->SetState(0, 1), RPC_E_TIMEOUT);
  // The process is ended while stopped and only then continued, so that a signal held back by the
  // stop can take effect.
  ASSERT_TRUE(server->terminate());
  ::kill(static_cast<pid_t>(server->pid()), SIGCONT);
  EXPECT_EQ(server->wait(60000), WaitResult::Signaled);
  // The process is known to have ended by now. Only a failure is asked for, not a particular code.
  EXPECT_TRUE(FAILED(object->SetState(0, 1)));
  object.reset();
  // A new activation starts a new server.
  ComPtr<IDUNE9XNotifications> again;
  ASSERT_EQ(create(again), S_OK);
  EXPECT_EQ(again->SetState(0, 1), S_OK);
}

}  // namespace
}  // namespace notifications
