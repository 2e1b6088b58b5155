// Client processes scan through DUNE9XIP, the real HAL program started on
// demand as a local server, and a stand-in adapter; a killed client's HAL
// object is freed for the next client.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "hal/interface/mrvhal.h"
#include "hal/interface/mrvhal_codes.h"
#include "hal/process/hal_instance_table.h"
#include "platform/com/class_registry.h"
#include "platform/modules/module_loader.h"
#include "platform/process/liveness.h"
#include "platform/process/process.h"
#include "platform/registry/registry_key.h"
#include "platform/sync/kernel_objects.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"

namespace inproc_hal {
namespace {

using namespace platform;

constexpr const char* kSystem = "C:\\Windows\\System32\\";
constexpr const char* kMemMgrPath = "C:\\Program Files\\Common Files\\Kestrelon\\MRVMemMgr.dll";
constexpr const char* kSymbolicName =
    "\\\\?\\usb#vid_e7a2&pid_04dd#5&1a2b3c&0&1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
constexpr CLSID kInProcClass = guid("{75C90264-6FAB-4C68-91AF-27A8CCBC8D27}");

// Prepares a machine root in which COM activation runs as on an installed system: the HAL is
// registered by hand as a local server, the two modules through their own DllRegisterServer. The
// HAL isn't started here; the first connect does that.
class EndToEnd : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    platform::testing::install_file(root(), PAGE_LLD, std::string(kSystem) + "DUNE9XK.dll");
    platform::testing::install_file(root(), DUNE9XHK_PROGRAM, std::string(kSystem) + "DUNE9XHK_0003_0.exe");
    RegistryKey key;
    ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine)
                  .create(std::string(hal::kImagingClassKey) + "0003", kKeyAllAccess, key),
              kErrorSuccess);
    ASSERT_EQ(key.set_string("SymbolicName", kSymbolicName), kErrorSuccess);
    ASSERT_EQ(RegistryKey::predefined(RootKey::ClassesRoot)
                  .create("AppID\\" + to_string(hal::HalInstanceTable[0].appid), kKeyAllAccess, key),
              kErrorSuccess);
    ASSERT_EQ(register_local_server(hal::HalInstanceTable[0].clsid, "MRVHALDUNE9X_0 Class",
                                    std::string(kSystem) + "DUNE9XHK_0003_0.exe"),
              kErrorSuccess);
    RegisterModule(DUNE9X_MEMMGR_MODULE, kMemMgrPath);
    RegisterModule(DUNE9XIP_MODULE, std::string(kSystem) + "DUNE9XIP.dll");
  }
  // Returns void because the ASSERT macros need it. A failed one leaves this helper only, and
  // SetUp goes on to its next line.
  void RegisterModule(const char* built, const std::string& windows_path) {
    platform::testing::install_file(root(), built, windows_path);
    std::optional<Library> module = Library::load(windows_path);
    ASSERT_TRUE(module);
    auto* register_server = module->function<DllRegisterServerFunction>("DllRegisterServer");
    ASSERT_TRUE(register_server != nullptr);
    ASSERT_EQ(register_server(), S_OK) << windows_path;
  }
  // A test that ended early may have left the HAL stopped by SIGSTOP, so it is continued before it
  // is terminated. The wait keeps it from running on into the next test.
  void TearDown() override {
    if (std::optional<ProcessWatch> hal = ProcessWatch::open(HalPid())) {
      ::kill(static_cast<pid_t>(HalPid()), SIGCONT);
      hal->terminate();
      hal->wait(10000);
    }
  }
  // Gives 0 when the file is missing or holds no number. Tests must rule that out before they
  // signal the HAL, since kill with pid 0 reaches the caller's own process group.
  ProcessId HalPid() {
    std::ifstream file(root().run_dir() / "inproc_test_hal.pid");
    ProcessId pid = 0;
    file >> pid;
    return pid;
  }
  // The program's path is passed twice, as the file to run and as the first argument. A negative
  // stdin_fd leaves the default of SpawnOptions in place.
  SpawnResult Client(std::vector<std::string> arguments, int stdin_fd = -1) {
    SpawnOptions options;
    options.program = SCAN_CLIENT;
    options.arguments = {SCAN_CLIENT};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    if (stdin_fd >= 0) options.stdin_fd = stdin_fd;
    return Process::spawn(options);
  }
};

// The checks run inside the client process; from here only its exit code is visible, and 0 means
// that they passed.
TEST_F(EndToEnd, AClientScansPagesThroughTheHalProcess) {
  SpawnResult client = Client({"scan"});
  ASSERT_TRUE(client.process) << client.detail;
  ASSERT_EQ(client.process->wait(60000), WaitResult::Signaled);
  EXPECT_EQ(client.process->exit_code(), 0u) << "the client's checks are on its stderr";
}

TEST_F(EndToEnd, AKilledClientsHalObjectIsFreedForTheNext) {
  Created<Event> ready = Event::create(EventReset::kManual, false, "Global\\DUNE9XIPTestReady");
  ASSERT_TRUE(ready.ok());
  int input[2];
  // Close-on-exec keeps the write end out of the holder. If it inherited a copy, closing ours
  // would never give it an end of file on its input.
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  SpawnResult holder = Client({"hold", "Global\\DUNE9XIPTestReady"}, input[0]);
  ::close(input[0]);
  // Keeps the write end open until the test ends, so the holder's input doesn't reach its end
  // earlier.
  UniqueFd keep_waiting(input[1]);
  ASSERT_TRUE(holder.process) << holder.detail;
  // The event is awaited before this process tries to lock; without that the test could take the
  // scanner ahead of the holder.
  ASSERT_EQ(ready.object.wait(60000), kWaitObject0) << "exit code " << holder.process->exit_code();

  ComPtr<hal::IMRVHAL> module;
  ASSERT_EQ(create_instance(kInProcClass, CLSCTX_INPROC_SERVER, module), S_OK);
  Bstr in(u"<HAL_CLSID>{A4C31911-82B8-4174-AA79-307F7227F1C7}</HAL_CLSID>"), out;
  Variant buf_in, buf_out;
  ASSERT_EQ(module->Control(hal::MRVHAL_CC_CONNECT, in.get(), out.put(), buf_in.get(), buf_out.get()), S_OK);
  const auto pid = static_cast<std::int32_t>(current_process_id());
  std::int32_t status = -1;
  EXPECT_EQ(module->LockScanner(pid, &status, 100), hal::kHalBusy) << "the holder has the scanner";
  // Stopped, the holder still has it; killed, its object goes at the next lock.
  ASSERT_EQ(::kill(static_cast<pid_t>(holder.process->pid()), SIGSTOP), 0);
  EXPECT_EQ(module->LockScanner(pid, &status, 100), hal::kHalBusy);
  ASSERT_TRUE(holder.process->terminate(1));
  // The holder must really be gone before the next lock, or the HAL could still find it alive and
  // answer busy again.
  ASSERT_EQ(holder.process->wait(30000), WaitResult::Signaled);
  EXPECT_EQ(module->LockScanner(pid, &status, 100), S_OK);
  EXPECT_EQ(module->UnlockScanner(&status), S_OK);
}

// Checks a bound module against a HAL that is first stopped, then killed. The module keeps its
// binding in both cases, so the failures come from the forwarded calls and not from its own check
// for a missing HAL.
TEST_F(EndToEnd, AStoppedHalIsATimeOutAndAKilledOneAFailureNeverAHang) {
  ComPtr<hal::IMRVHAL> module;
  ASSERT_EQ(create_instance(kInProcClass, CLSCTX_INPROC_SERVER, module), S_OK);
  Bstr in(u"<HAL_CLSID>{A4C31911-82B8-4174-AA79-307F7227F1C7}</HAL_CLSID>"), out;
  Variant buf_in, buf_out;
  ASSERT_EQ(module->Control(hal::MRVHAL_CC_CONNECT, in.get(), out.put(), buf_in.get(), buf_out.get()), S_OK);
  // Short once the HAL runs: its start on demand is no call of a stopped HAL.
  ASSERT_EQ(::setenv("DUNE9X_HAL_CALL_TIMEOUT_MS", "500", 1), 0);
  const ProcessId hal_pid = HalPid();
  ASSERT_NE(hal_pid, 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(hal_pid), SIGSTOP), 0);
  EXPECT_EQ(module->Control(hal::MRVHAL_CC_STATUS, nullptr, out.put(), buf_in.get(), buf_out.get()), RPC_E_TIMEOUT);
  // SIGKILL ends a stopped process too, so no SIGCONT is needed first.
  ASSERT_EQ(::kill(static_cast<pid_t>(hal_pid), SIGKILL), 0);
  std::optional<ProcessWatch> hal = ProcessWatch::open(hal_pid);
  // The HAL may already be gone when it is looked up, in which case there is nothing to wait for.
  if (hal) hal->wait(10000);
  std::int32_t status = -1;
  // The process id and status pointer are valid, so LockScanner gets past the module's argument
  // checks. Any failure code will do here.
  EXPECT_TRUE(FAILED(module->LockScanner(static_cast<std::int32_t>(current_process_id()), &status, 100)));
  EXPECT_TRUE(FAILED(module->Control(hal::MRVHAL_CC_STATUS, nullptr, out.put(), buf_in.get(), buf_out.get())));
  ::unsetenv("DUNE9X_HAL_CALL_TIMEOUT_MS");
}

// The general call time-out stays long; the module's bound, the device's
// time-out (short here), ends a call to a stopped HAL. The late answer of a
// HAL that runs again answers nothing, and a new module is served at once,
// the failed one's lock given back with its connection.
TEST_F(EndToEnd, AStoppedHalFailsTheCallByTheDeviceTimeOutAndARunningOneServesTheNextModule) {
  // With the general time-out at its default, a call that ends soon can only have been ended by
  // the module's own bound.
  ASSERT_EQ(::unsetenv("DUNE9X_COM_CALL_TIMEOUT_MS"), 0);
  const auto pid = static_cast<std::int32_t>(current_process_id());
  ComPtr<hal::IMRVHAL> module;
  ASSERT_EQ(create_instance(kInProcClass, CLSCTX_INPROC_SERVER, module), S_OK);
  Bstr in(u"<HAL_CLSID>{A4C31911-82B8-4174-AA79-307F7227F1C7}</HAL_CLSID>"), out;
  Variant buf_in, buf_out;
  ASSERT_EQ(module->Control(hal::MRVHAL_CC_CONNECT, in.get(), out.put(), buf_in.get(), buf_out.get()), S_OK);
  ASSERT_EQ(::setenv("DUNE9X_HAL_CALL_TIMEOUT_MS", "500", 1), 0);
  std::int32_t status = -1;
  // Taken on purpose before the HAL is stopped: the failed module then still holds the scanner
  // when the next one asks for it.
  ASSERT_EQ(module->LockScanner(pid, &status, 100), S_OK);
  const ProcessId hal_pid = HalPid();
  ASSERT_NE(hal_pid, 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(hal_pid), SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(module->Control(hal::MRVHAL_CC_STATUS, nullptr, out.put(), buf_in.get(), buf_out.get()), RPC_E_TIMEOUT);
  // The bound is 500 ms; 60 seconds leaves ample room for a slow machine and still tells it from
  // the general time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "the general time-out held";
  ASSERT_EQ(::kill(static_cast<pid_t>(hal_pid), SIGCONT), 0);
  // The HAL runs again, but the connection on which a call timed out is not used further, so the
  // old module gets an error and not the late answer.
  EXPECT_EQ(module->Control(hal::MRVHAL_CC_STATUS, nullptr, out.put(), buf_in.get(), buf_out.get()),
            RPC_E_DISCONNECTED);
  ::unsetenv("DUNE9X_HAL_CALL_TIMEOUT_MS");

  // The first module is still alive at this point, so the lock can't have been freed by releasing
  // it.
  ComPtr<hal::IMRVHAL> next;
  ASSERT_EQ(create_instance(kInProcClass, CLSCTX_INPROC_SERVER, next), S_OK);
  ASSERT_EQ(next->Control(hal::MRVHAL_CC_CONNECT, in.get(), out.put(), buf_in.get(), buf_out.get()), S_OK);
  EXPECT_EQ(HalPid(), hal_pid) << "the same HAL serves on";
  // Waits up to 10 seconds, not 100 ms, which gives the HAL time to drop the failed module's lock.
  EXPECT_EQ(next->LockScanner(pid, &status, 10000), S_OK);
  EXPECT_FALSE(FAILED(next->Control(hal::MRVHAL_CC_STATUS, nullptr, out.put(), buf_in.get(), buf_out.get())));
  EXPECT_EQ(next->UnlockScanner(&status), S_OK);
}

// The call's bound counts from the last data that came: a page read slower
// than the bound runs to its end while its chunks keep coming; a device
// silent for the bound ends the call.
TEST_F(EndToEnd, ASlowReadWhoseDataKeepsComingRunsOnAndASilentOneIsCut) {
  ASSERT_EQ(::unsetenv("DUNE9X_COM_CALL_TIMEOUT_MS"), 0);
  // Set before the client is spawned, because the module and its bound run in the client's
  // process, not in this one.
  ASSERT_EQ(::setenv("DUNE9X_HAL_CALL_TIMEOUT_MS", "1500", 1), 0);
  struct Case {
    const char* pace;  // a chunk every that many ms, pages of that many chunks
    std::uint32_t exit_code;  // 0: the page came whole; 21: the call timed out
  };
  // A chunk every 250 ms, 12 to a page, takes about 3000 ms, twice the bound of 1500, but no gap
  // comes near it. A gap of 6000 ms is four times the bound, so that read is cut.
  for (const Case& c : {Case{"250 12", 0}, Case{"6000 3", 21}}) {
    SCOPED_TRACE(c.pace);
    // The temporary stream is closed at the end of the statement, so the pace is on disk before
    // the client starts.
    std::ofstream(root().run_dir() / "inproc_test_pace") << c.pace << "\n";
    SpawnResult client = Client({"paced"});
    ASSERT_TRUE(client.process) << client.detail;
    ASSERT_EQ(client.process->wait(120000), WaitResult::Signaled);
    EXPECT_EQ(client.process->exit_code(), c.exit_code) << "the client's checks are on its stderr";
  }
  ::unsetenv("DUNE9X_HAL_CALL_TIMEOUT_MS");
}

}  // namespace
}  // namespace inproc_hal
