// The HAL program: its exit codes by file name, switches and run mode, and
// as a local server: started once for every client, an object each, a
// killed client's lock freed, a killed HAL an HRESULT for its clients, and
// its end after the last object.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hal/interface/mrvhal.h"
#include "hal/interface/mrvhal_codes.h"
#include "hal/process/hal_instance_table.h"
#include "hal/remote/imrvhal_marshal.h"
#include "hal/server/hal_program.h"
#include "platform/com/class_registry.h"
#include "platform/com/remote/call_deadline.h"
#include "platform/files/path_mapping.h"
#include "platform/process/liveness.h"
#include "platform/process/session.h"
#include "platform/registry/registry_key.h"
#include "platform/sync/kernel_objects.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"

namespace hal {
namespace {

using namespace platform;

// Runs the HAL executable and a separate test client as real processes in a temporary machine
// root, and drives the HAL through COM from the test process. The fixture installs a test library
// under the scanner driver's name and fills in device key 0003. serve_instance_0() must come
// before the first create_hal(), since activation finds the program through that registration;
// connected_hal() and holder_and_other() then build clients on top. What happens inside the HAL
// shows through named events, which the tests create before the action that sets them, and through
// a file holding the serving process's id.
constexpr const char* kSystem = "C:\\Windows\\System32\\";
// Set when a client's device has been closed, which is how a test learns that the HAL has let go
// of a client that is gone.
constexpr const char* kClosedEvent = "Global\\DUNE9XHalTestClosed";
constexpr const char* kSymbolicName =
    "\\\\?\\usb#vid_e7a2&pid_04dd#5&1a2b3c&0&1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

class HalServer : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    platform::testing::install_file(root(), EXCLUSIVE_LLD, std::string(kSystem) + "DUNE9XK.dll");
    RegistryKey device;
    ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine)
                  .create(std::string(kImagingClassKey) + "0003", kKeyAllAccess, device),
              kErrorSuccess);
    ASSERT_EQ(device.set_string("SymbolicName", kSymbolicName), kErrorSuccess);
    // Calls to the HAL cross a process boundary, so this process needs the IMRVHAL marshaler
    // before it receives its first pointer.
    register_imrvhal_marshaler();
  }
  // A HAL outlives its last client by some seconds, so one is normally still running here. It is
  // ended and waited for before the fixture goes away.
  void TearDown() override {
    if (std::optional<ProcessWatch> hal = ProcessWatch::open(hal_pid())) {
      hal->terminate();
      hal->wait(10000);
    }
  }
  // Installs the program under `name` in the system folder; its host path.
  std::filesystem::path install(const std::string& name) {
    return platform::testing::install_file(root(), DUNE9XHK_PROGRAM, std::string(kSystem) + name);
  }
  // Without a local_service the AppID describes a local server; with one, the program started by
  // hand tries to reach the service manager and exits with an error.
  void add_app_id(int instance, const char* local_service = nullptr) {
    RegistryKey app;
    ASSERT_EQ(RegistryKey::predefined(RootKey::ClassesRoot)
                  .create("AppID\\" + to_string(HalInstanceTable[static_cast<std::size_t>(instance)].appid),
                          kKeyAllAccess, app),
              kErrorSuccess);
    if (local_service != nullptr) {
      ASSERT_EQ(app.set_string("LocalService", local_service), kErrorSuccess);
    }
  }
  // Instance 0 of key 0003, registered as a local server.
  void serve_instance_0() {
    // The file name selects the configuration: 0003 is the device key made in SetUp() and 0 the
    // row of HalInstanceTable. The path registered below has to name this same file.
    install("DUNE9XHK_0003_0.exe");
    add_app_id(0);
    ASSERT_EQ(register_local_server(HalInstanceTable[0].clsid, "MRVHALDUNE9X_0 Class",
                                    std::string(kSystem) + "DUNE9XHK_0003_0.exe"),
              kErrorSuccess);
  }
  ComPtr<IMRVHAL> create_hal() {
    ComPtr<IMRVHAL> hal;
    HRESULT hr = CoCreateInstance(HalInstanceTable[0].clsid, nullptr, CLSCTX_LOCAL_SERVER, IMRVHAL::kIid, hal.put_void());
    // Does not stop the test: on failure the returned pointer is empty, and callers must check it
    // before use.
    EXPECT_EQ(hr, S_OK) << describe_hresult(hr);
    return hal;
  }
  // A client object that said this process is its client and connected; null on failure.
  ComPtr<IMRVHAL> connected_hal() {
    ComPtr<IMRVHAL> hal = create_hal();
    Bstr out;
    Variant buf_in = Variant::of_ui4(static_cast<std::uint32_t>(current_process_id())), buf_out;
    // The order matters: the process id is given first, then the connect opens the device. The
    // null test comes first so that a failed activation is never dereferenced.
    if (!hal || hal->Control(MRVHAL_CC_SET_PROCESS_ID, nullptr, out.put(), buf_in.get(), buf_out.get()) != S_OK ||
        hal->Control(MRVHAL_CC_CONNECT, nullptr, out.put(), buf_in.get(), buf_out.get()) != S_OK) {
      return nullptr;
    }
    return hal;
  }
  // Two connected clients, the first holding the scanner.
  void holder_and_other(ComPtr<IMRVHAL>& holder, ComPtr<IMRVHAL>& other) {
    holder = connected_hal();
    other = connected_hal();
    // A fatal assertion in a helper leaves only the helper, so callers wrap this in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(holder && other);
    std::int32_t status = -1;
    ASSERT_EQ(holder->LockScanner(static_cast<std::int32_t>(current_process_id()), &status, 100), S_OK);
  }
  // The file is written when a device is opened in the HAL, so a test has to connect a client
  // before relying on it. With no file the read fails and the result stays 0.
  ProcessId hal_pid() {
    std::ifstream file(root().run_dir() / "hal_test.pid");
    ProcessId pid = 0;
    file >> pid;
    return pid;
  }
};

std::uint32_t run_program(const std::filesystem::path& program, std::vector<std::string> arguments) {
  SpawnOptions options;
  options.program = program;
  options.arguments = {program.string()};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  SpawnResult spawned = Process::spawn(options);
  EXPECT_TRUE(spawned.process) << spawned.detail;
  // 0 is also the expected code of some runs, so it is the failed expectation above that reveals a
  // program that never started.
  if (!spawned.process) return 0;
  EXPECT_EQ(spawned.process->wait(30000), WaitResult::Signaled);
  return spawned.process->exit_code();
}

TEST_F(HalServer, ExitCodesByFileNameSwitchAndRunMode) {
  add_app_id(3, "DUNE9XHK_0003_3");
  // The rows share one machine root, so their order counts: "/service" leaves instance 2
  // registered as a service for the row after it. There "-REGSERVER" has to be found behind
  // "-Embedding" and in upper case; if it were ignored, the program would try to run as that
  // service and not exit with 0. In the third row a 0003 in the folder and a lone 4 in the file
  // name still give no instance.
  const struct {
    const char* windows_path;
    std::vector<std::string> arguments;
    std::uint32_t exit_code;
  } cases[] = {
      {"C:\\Windows\\System32\\DUNE9XHK.exe", {}, kExitNoInstance},
      {"C:\\Windows\\System32\\DUNE9XHK_0003_A.exe", {}, kExitNoInstance},
      {"C:\\Program Files\\scan_0003_dir\\DUNE9XHK_4.exe", {}, kExitNoInstance},
      {"C:\\Windows\\System32\\DUNE9XHK_0003_1.exe", {}, kErrorFileNotFound},  // no AppID registered
      {"C:\\Windows\\System32\\DUNE9XHK_0003_3.exe", {}, kErrorFailedServiceControllerConnect},
      {"C:\\Windows\\System32\\DUNE9XHK_0003_2.exe", {"/service"}, 0},
      {"C:\\Windows\\System32\\DUNE9XHK_0003_2.exe", {"-Embedding", "-REGSERVER"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.windows_path);
    std::filesystem::path program = platform::testing::install_file(root(), DUNE9XHK_PROGRAM, c.windows_path);
    EXPECT_EQ(run_program(program, c.arguments), c.exit_code);
  }
}

TEST_F(HalServer, ClientsShareOneHalAndAKilledClientsLockIsFreed) {
  serve_instance_0();
  // Manual reset keeps a signal that arrives before the wait begins.
  Created<Event> ready = Event::create(EventReset::kManual, false, "Global\\DUNE9XHalTestReady");
  Created<Event> closed = Event::create(EventReset::kManual, false, kClosedEvent);
  ASSERT_TRUE(ready.ok() && closed.ok());

  int input[2];
  // The client keeps the lock while its standard input stays open. O_CLOEXEC keeps the write end
  // out of the child, and keep_waiting holds it open here until the test ends.
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  SpawnOptions options;
  options.program = HAL_TEST_CLIENT;
  options.arguments = {HAL_TEST_CLIENT, "lock-hold", to_string(HalInstanceTable[0].clsid), "Global\\DUNE9XHalTestReady"};
  options.stdin_fd = input[0];
  SpawnResult holder = Process::spawn(options);
  ::close(input[0]);
  UniqueFd keep_waiting(input[1]);
  ASSERT_TRUE(holder.process);
  ASSERT_EQ(ready.object.wait(30000), kWaitObject0) << "exit code " << holder.process->exit_code();

  ComPtr<IMRVHAL> hal = create_hal();
  ASSERT_TRUE(hal);
  auto pid = static_cast<std::int32_t>(current_process_id());
  Bstr out;
  Variant buf_in = Variant::of_ui4(static_cast<std::uint32_t>(pid)), buf_out;
  ASSERT_EQ(hal->Control(MRVHAL_CC_SET_PROCESS_ID, nullptr, out.put(), buf_in.get(), buf_out.get()), S_OK);
  ASSERT_EQ(hal->Control(MRVHAL_CC_CONNECT, nullptr, out.put(), buf_in.get(), buf_out.get()), S_OK);
  std::int32_t status = -1;
  // Busy is the proof of sharing: a second HAL process would know nothing of the first client's
  // lock.
  EXPECT_EQ(hal->LockScanner(pid, &status, 100), kHalBusy) << "the other client holds the scanner, in the same HAL";

  // The client gets no chance to unlock or release anything, so the HAL has to notice the death by
  // itself.
  ASSERT_TRUE(holder.process->terminate(9));
  ASSERT_EQ(holder.process->wait(10000), WaitResult::Signaled);
  // Waiting for the close first makes the lock below predictable, because its own limit is just
  // 100 ms.
  EXPECT_EQ(closed.object.wait(10000), kWaitObject0) << "the killed client's device was never closed";
  EXPECT_EQ(hal->LockScanner(pid, &status, 100), S_OK);
  EXPECT_EQ(hal->UnlockScanner(&status), S_OK);
}

// A client waiting in the HAL for the lock another client holds holds
// nobody else up: the holder's unlock, arriving during that wait, is
// answered then, and the waiting client gets the scanner.
TEST_F(HalServer, AClientWaitingForTheLockLetsTheHolderUnlockAndThenGetsTheScanner) {
  serve_instance_0();
  Created<Event> waiting = Event::create(EventReset::kManual, false, "Global\\DUNE9XHalTestLockWaiting");
  ASSERT_TRUE(waiting.ok());
  ComPtr<IMRVHAL> first, second;
  ASSERT_NO_FATAL_FAILURE(holder_and_other(first, second));
  auto pid = static_cast<std::int32_t>(current_process_id());
  std::int32_t status = -1;

  HRESULT second_lock = E_FAIL;
  // LockScanner blocks until the lock is free, so it needs its own thread while this one unlocks.
  // Its 60 s limit is longer than the 30 s wait below and cannot run out first.
  std::thread waiter([&] {
    std::int32_t second_status = -1;
    second_lock = second->LockScanner(pid, &second_status, 60000);
  });
  ASSERT_EQ(waiting.object.wait(30000), kWaitObject0) << "the second client never waited";
  EXPECT_EQ(first->UnlockScanner(&status), S_OK) << "the holder's unlock was not answered during the wait";
  // second_lock is written by the waiter, so it may be read only after the join.
  waiter.join();
  EXPECT_EQ(second_lock, S_OK) << "the waiting client did not get the scanner";
  // A limit of 0 asks once without waiting, which turns the call into a query of who holds the
  // scanner.
  EXPECT_EQ(first->LockScanner(pid, &status, 0), kHalBusy) << "the second client holds it now";
  EXPECT_EQ(second->UnlockScanner(&status), S_OK);
}

// A client that gave up waiting for the lock (its call cut by its own
// bound) leaves its wait in the HAL running; the lock that wait gets once
// the holder unlocks goes back with the client's connection as soon as the
// call returns, not kept for a client that is gone.
TEST_F(HalServer, ALockGotForAClientThatGaveUpIsGivenBackWithItsConnection) {
  serve_instance_0();
  Created<Event> waiting = Event::create(EventReset::kManual, false, "Global\\DUNE9XHalTestLockWaiting");
  Created<Event> closed = Event::create(EventReset::kManual, false, kClosedEvent);
  ASSERT_TRUE(waiting.ok() && closed.ok());
  ComPtr<IMRVHAL> first, second;
  ASSERT_NO_FATAL_FAILURE(holder_and_other(first, second));
  auto pid = static_cast<std::int32_t>(current_process_id());
  std::int32_t status = -1;

  HRESULT second_lock = S_OK;
  std::thread waiter([&] {
    // The bound cuts the call after 1 s on the client's side, while the lock request it carries
    // allows 600 s, so the HAL is still waiting when the client has given up.
    const remote::CallDeadlineScope bound(std::chrono::milliseconds(1000));
    std::int32_t second_status = -1;
    second_lock = second->LockScanner(pid, &second_status, 600000);
  });
  ASSERT_EQ(waiting.object.wait(30000), kWaitObject0) << "the second client never waited";
  waiter.join();
  EXPECT_EQ(second_lock, RPC_E_TIMEOUT) << "the second client's call was not cut by its bound";
  // A limit of 0 only looks at the event: the abandoned wait still uses the device, so it must not
  // be closed yet.
  EXPECT_EQ(closed.object.wait(0), kWaitTimedOut) << "the given-up call's device went before its wait ended";

  EXPECT_EQ(first->UnlockScanner(&status), S_OK);
  // The test still holds its pointer to the second client here, so the close comes from the
  // abandoned call ending and not from a released object.
  EXPECT_EQ(closed.object.wait(30000), kWaitObject0) << "the lock got for the client that gave up was kept";
  EXPECT_EQ(first->LockScanner(pid, &status, 0), S_OK) << "the scanner did not come back";
  EXPECT_EQ(first->UnlockScanner(&status), S_OK);
}

// A client's session is its own process's, not the console's at the time it
// said who it is: a client of another session can't lock.
TEST_F(HalServer, OnlyAClientOfTheConsoleSessionLocks) {
  serve_instance_0();
  // Only equal session ids may lock. The third row moves both to 2, which shows that no fixed
  // number is favoured, and with no console session at all even client 1 is refused.
  const struct {
    SessionId console;
    SessionId client;
    HRESULT expected;
  } cases[] = {
      {1, 1, S_OK},
      {1, 2, kHalBusy},
      {2, 2, S_OK},
      {kNoSession, 1, kHalBusy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "console " << c.console << ", client " << c.client);
    set_active_console_session(c.console);
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    SpawnOptions options;
    options.program = HAL_TEST_CLIENT;
    options.arguments = {HAL_TEST_CLIENT, "lock-result", to_string(HalInstanceTable[0].clsid)};
    // The session is a property of the spawned process, which is why each row needs a new client
    // and cannot lock from the test itself.
    options.session = c.client;
    options.stdout_fd = output[1];
    SpawnResult client = Process::spawn(options);
    ::close(output[1]);
    UniqueFd read_end(output[0]);
    ASSERT_TRUE(client.process);
    ASSERT_EQ(client.process->wait(30000), WaitResult::Signaled);
    ASSERT_EQ(client.process->exit_code(), 0u);
    char text[32] = {};
    // Reads one byte less than the zeroed buffer holds, so the text stays terminated. The client
    // prints its HRESULT as a line, for example "0x00000000" for S_OK.
    ASSERT_GT(::read(read_end.get(), text, sizeof text - 1), 0);
    char expected[32];
    std::snprintf(expected, sizeof expected, "0x%08X\n", static_cast<unsigned>(c.expected));
    EXPECT_STREQ(text, expected);
  }
}

TEST_F(HalServer, AKilledHalFailsItsClientsCallsWithAnHresult) {
  serve_instance_0();
  // Only the first object connects below; the second never does, and both have to report the dead
  // server the same way.
  ComPtr<IMRVHAL> first = create_hal();
  ComPtr<IMRVHAL> second = create_hal();
  ASSERT_TRUE(first && second);
  Bstr out;
  Variant buf_in, buf_out;
  ASSERT_EQ(first->Control(MRVHAL_CC_CONNECT, nullptr, out.put(), buf_in.get(), buf_out.get()), S_OK);
  // The connect above is what makes the process id available. The watch is opened while the HAL
  // lives and keeps the old id for the comparison at the end.
  std::optional<ProcessWatch> hal = ProcessWatch::open(hal_pid());
  ASSERT_TRUE(hal);
  ASSERT_TRUE(hal->terminate());
  ASSERT_EQ(hal->wait(10000), WaitResult::Signaled);
  std::int32_t status = 0;
  EXPECT_EQ(first->UnlockScanner(&status), RPC_S_SERVER_UNAVAILABLE_HR);
  EXPECT_EQ(second->Control(MRVHAL_CC_STATUS, nullptr, out.put(), buf_in.get(), buf_out.get()),
            RPC_S_SERVER_UNAVAILABLE_HR);
  // The next activation starts a new HAL.
  ComPtr<IMRVHAL> again = create_hal();
  ASSERT_TRUE(again);
  // Connecting also makes the new HAL write its own id, without which the comparison below would
  // still read the old one.
  EXPECT_EQ(again->Control(MRVHAL_CC_CONNECT, nullptr, out.put(), buf_in.get(), buf_out.get()), S_OK);
  EXPECT_NE(hal_pid(), hal->pid());
}

TEST_F(HalServer, TheHalEndsFiveSecondsAfterItsLastObject) {
  serve_instance_0();
  ComPtr<IMRVHAL> hal = create_hal();
  ASSERT_TRUE(hal);
  Bstr out;
  Variant buf_in, buf_out;
  ASSERT_EQ(hal->Control(MRVHAL_CC_CONNECT, nullptr, out.put(), buf_in.get(), buf_out.get()), S_OK);
  // Opened before the last object is released, so the watch is already in place when the HAL ends.
  std::optional<ProcessWatch> process = ProcessWatch::open(hal_pid());
  ASSERT_TRUE(process);
  hal.reset();
  // The two waits bracket the five seconds: at 3 s the HAL must still be running, and the further
  // 10 s leave ample room for the remaining two.
  EXPECT_EQ(process->wait(3000), WaitResult::Timeout) << "ended long before its idle time";
  EXPECT_EQ(process->wait(10000), WaitResult::Signaled);
}

}  // namespace
}  // namespace hal
