// The service manager with real service processes: start, query, controls,
// stop; a stopped (SIGSTOP) service's stop times out, a killed one is seen
// stopped and starts again; two controllers at once; device notices from
// changes of the machine's bus.
#include <signal.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/base/bitness.h"
#include "platform/devices/device_notifications.h"
#include "platform/devices/device_tree.h"
#include "platform/machine/machine_db.h"
#include "platform/process/pidfd.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/service/service_host.h"
#include "platform/sync/kernel_objects.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

// Runs a real test service program under a temporary machine root and checks what its controllers
// see. The fixture installs the service; tests start it, act on it through controls, signals, bus
// changes or removal of the root, then compare the reported status and a log of the controls its
// handler received. Log lines are counted with the help of a named event, so tests wait for a
// control to arrive and do not sleep. Tests about a process's end watch the process itself, since
// the root that held its status may be gone.
constexpr const char* kProgram = "C:\\Program Files\\Test\\TestSvc.exe";
constexpr const char* kName = "TestSvc";
constexpr std::uint32_t kLongWaitMs = 20000;
constexpr const char* kPath = "\\\\?\\usb#vid_e7a2&pid_04dd#SER1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

class ServiceHost : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    testing::install_file(root(), TEST_SERVICE_PROGRAM, kProgram);
    install(kName, "");
    // Auto-reset and not signalled at first, so a successful wait uses up one signal.
    control_seen_ = Event::create(EventReset::kAuto, false, "Global\\DUNE9XTestServiceControl").object;
  }
  void TearDown() override {
    ServiceStatus status;
    // A process_id of 0 must be skipped: kill with pid 0 would signal the test's own process
    // group.
    if (query_service_status(kName, status) == kErrorSuccess && status.process_id != 0) {
      ::kill(static_cast<pid_t>(status.process_id), SIGCONT);
      ::kill(static_cast<pid_t>(status.process_id), SIGKILL);
    }
  }
  // extra goes straight after the name on the command line, so it must bring its own leading
  // space, as " accept 0" does.
  void install(const std::string& name, const std::string& extra) {
    ServiceConfig config;
    config.name = name;
    config.display_name = name;
    config.binary_path = std::string("\"") + kProgram + "\" " + name + extra;
    ASSERT_EQ(create_service(config), kErrorSuccess);
  }
  ServiceStatus status_of(const char* name = kName) {
    ServiceStatus status;
    EXPECT_EQ(query_service_status(name, status), kErrorSuccess);
    return status;
  }
  // A successful start is not taken to mean that the service is up, so this waits for the running
  // state; the status returned then carries the process id the tests signal.
  ServiceStatus running() {
    EXPECT_EQ(start_service(kName), kErrorSuccess);
    ServiceStatus status;
    EXPECT_EQ(wait_for_service_state(kName, kServiceRunning, kLongWaitMs, status), kErrorSuccess);
    return status;
  }
  // Gives an empty string while the log does not exist yet, so callers may ask before the first
  // control.
  std::string controls_log() {
    std::ifstream in(root().directory() / "service-controls.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Waits for the service's handler to have recorded `count` controls in all.
  void wait_for_controls(std::size_t count) {
    // The log is read before each wait, and its lines are counted, not the wake-ups: an auto-reset
    // event keeps at most one pending signal, so two quick controls may wake this once. A signal
    // left from an earlier control just costs another look.
    for (;;) {
      std::string log = controls_log();
      if (static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')) >= count) return;
      ASSERT_EQ(control_seen_.wait(kLongWaitMs), kWaitObject0) << log;
    }
  }
  void set_bus(bool attached, int generation) {
    MachineDb db(root());
    db.exec(
        "CREATE TABLE IF NOT EXISTS emulated_usb_devices (handle INTEGER PRIMARY KEY, vendor_id INTEGER NOT NULL,"
        " product_id INTEGER NOT NULL, serial TEXT NOT NULL, mute INTEGER NOT NULL, attached INTEGER NOT NULL,"
        " generation INTEGER NOT NULL, interface_path TEXT NOT NULL)");
    // Handle 1 is fixed, so each call replaces the one row. A higher generation with attached
    // still 1 stands for a device that left and came back.
    auto row = db.prepare("INSERT OR REPLACE INTO emulated_usb_devices VALUES (1, 59298, 1245, 'SER1', 0, ?, ?, ?)");
    row.bind(1, attached ? 1 : 0).bind(2, generation).bind(3, kPath);
    row.step();
    // Signalled after the row is written, so that whoever wakes finds the new state.
    signal_device_change(root());
  }

  Event control_seen_;
};

TEST_F(ServiceHost, StartsRunsAnswersAndStops) {
  EXPECT_EQ(status_of().current_state, kServiceStopped);
  ServiceStatus status = running();
  EXPECT_NE(status.process_id, 0u);
  EXPECT_EQ(status.controls_accepted & kServiceAcceptStop, kServiceAcceptStop);
  EXPECT_EQ(start_service(kName), kErrorServiceAlreadyRunning);

  EXPECT_EQ(control_service(kName, kServiceControlInterrogate, status), kErrorSuccess);
  EXPECT_EQ(status.current_state, kServiceRunning);
  EXPECT_EQ(stop_service_and_wait(kName, kLongWaitMs, status), kErrorSuccess);
  EXPECT_EQ(status.win32_exit_code, 0u);
  EXPECT_EQ(control_service(kName, kServiceControlInterrogate, status), kErrorServiceNotActive);
  // Each line is a control and its event type: interrogate is 4, stop is 1. The interrogate sent
  // after the stop leaves no line, so it never reached the handler.
  EXPECT_EQ(controls_log(), "4 0 \n1 0 \n");
  // And again: nothing of the first run is in the way.
  running();
  EXPECT_EQ(stop_service_and_wait(kName, kLongWaitMs, status), kErrorSuccess);
}

// The service manager starts the image the service names, whatever the
// bitness of the program that asks: an x86 starter's system folder would be
// SysWOW64, where the service's program is not.
TEST_F(ServiceHost, AnX86StarterStartsTheSystemFolderImage) {
  constexpr const char* kSystemProgram = "C:\\Windows\\System32\\TestSysSvc.exe";
  constexpr const char* kSystemName = "TestSysSvc";
  testing::install_file(root(), TEST_SERVICE_PROGRAM, kSystemProgram);
  ServiceConfig config;
  config.name = kSystemName;
  config.display_name = kSystemName;
  // No quotes are needed here: unlike kProgram, this path has no space before the argument.
  config.binary_path = std::string(kSystemProgram) + " " + kSystemName;
  ASSERT_EQ(create_service(config), kErrorSuccess);
  const Bitness declared = process_bitness();
  set_process_bitness(Bitness::X86);
  const Win32Error started = start_service(kSystemName);
  // Restored before the result is asserted, so a failed start cannot leave later tests in this
  // process running as x86.
  set_process_bitness(declared);
  ASSERT_EQ(started, kErrorSuccess);
  ServiceStatus status;
  EXPECT_EQ(wait_for_service_state(kSystemName, kServiceRunning, kLongWaitMs, status), kErrorSuccess);
  // TearDown looks after kName alone, so this service has to be stopped here.
  EXPECT_EQ(stop_service_and_wait(kSystemName, kLongWaitMs, status), kErrorSuccess);
}

// A service keeps nothing of its starter: not its standard error (a reader
// of the starter's output sees the end when the starter ends, as in
// `starter 2>&1 | cat`), nor its session and process group.
TEST_F(ServiceHost, AServiceStartsDetachedFromItsStarter) {
  int pipe_ends[2];
  // Both ends close on exec, but the copy dup2 puts at descriptor 2 does not carry that flag.
  // Descriptor 2 is thus the one way the pipe could pass to the service.
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  const int saved_error = ::dup(2);
  ASSERT_GE(saved_error, 0);
  ASSERT_EQ(::dup2(pipe_ends[1], 2), 2);
  const ServiceStatus status = running();
  ::dup2(saved_error, 2);
  ::close(saved_error);
  ::close(pipe_ends[1]);
  // By now the test has closed its own write ends, so poll returns when the last other writer is
  // gone or when data arrives. A hang-up is reported even though only POLLIN is asked for; the
  // read then tells the two apart, with 0 meaning the end.
  pollfd ended{pipe_ends[0], POLLIN, 0};
  ASSERT_EQ(::poll(&ended, 1, static_cast<int>(kLongWaitMs)), 1);
  char byte = 0;
  EXPECT_EQ(::read(pipe_ends[0], &byte, 1), 0);  // no writer left
  ::close(pipe_ends[0]);
  const pid_t service = static_cast<pid_t>(status.process_id);
  EXPECT_NE(::getsid(service), ::getsid(0));
  // A group id equal to its own pid means the service leads its own process group.
  EXPECT_EQ(::getpgid(service), service);
}

TEST_F(ServiceHost, ControlsTheServiceDoesNotAcceptNeverReachIt) {
  running();
  // Of the eight controls just the last two may reach the handler. 300 is beyond the 128 to 255
  // range of user-defined controls, while 200 lies inside it, and 0x1234 is the handler's own
  // answer passed back to the caller.
  struct Case {
    std::uint32_t control;
    Win32Error expected;
  } cases[] = {
      {kServiceControlPause, kErrorInvalidServiceControl},
      {kServiceControlParamChange, kErrorInvalidServiceControl},
      {kServiceControlNetBindEnable, kErrorInvalidServiceControl},
      {kServiceControlHardwareProfileChange, kErrorInvalidServiceControl},
      {0, kErrorInvalidServiceControl},
      {300, kErrorInvalidServiceControl},
      {200, 0x1234},  // a user-defined control reaches the handler
      {kServiceControlPowerEvent, kErrorSuccess},
  };
  for (const Case& c : cases) {
    ServiceStatus status;
    // The 4 is the event type, which shows up as the second number of each log line.
    EXPECT_EQ(control_service(kName, c.control, status, 4), c.expected) << c.control;
    EXPECT_EQ(status.current_state, kServiceRunning) << c.control;
  }
  wait_for_controls(2);
  // The refused controls were sent first, so any that had slipped through would stand ahead of
  // these two lines.
  EXPECT_EQ(controls_log(), "200 4 \n13 4 \n");
}

TEST_F(ServiceHost, UnknownServicesAndStoppedOnes) {
  ServiceStatus status;
  EXPECT_EQ(start_service("NoSuchService"), kErrorServiceDoesNotExist);
  EXPECT_EQ(query_service_status("NoSuchService", status), kErrorServiceDoesNotExist);
  // An installed service that is not running gives not active, while an unknown name gives does
  // not exist.
  EXPECT_EQ(control_service(kName, kServiceControlStop, status), kErrorServiceNotActive);
  EXPECT_EQ(control_service("NoSuchService", kServiceControlStop, status), kErrorServiceDoesNotExist);
  EXPECT_EQ(stop_service(kName), kErrorServiceNotActive);
}

TEST_F(ServiceHost, AStoppedServicesStopTimesOutAndAfterItContinuesItStops) {
  ServiceStatus status = running();
  ::setenv("DUNE9X_SERVICE_CONTROL_TIMEOUT_MS", "300", 1);
  // A process frozen by SIGSTOP is still alive and keeps its locks, yet cannot answer. The service
  // therefore must not be taken for stopped; the control has to time out.
  ASSERT_EQ(::kill(static_cast<pid_t>(status.process_id), SIGSTOP), 0);
  ::waitid(P_PID, static_cast<id_t>(status.process_id), nullptr, WSTOPPED | WNOWAIT | WNOHANG);
  EXPECT_EQ(control_service(kName, kServiceControlStop, status), kErrorServiceRequestTimeout);
  EXPECT_EQ(wait_for_service_state(kName, kServiceStopped, 300, status), kErrorServiceRequestTimeout);
  ::unsetenv("DUNE9X_SERVICE_CONTROL_TIMEOUT_MS");
  // status was passed to both timed-out calls above, so its process_id must still name the frozen
  // service here.
  ASSERT_EQ(::kill(static_cast<pid_t>(status.process_id), SIGCONT), 0);
  EXPECT_EQ(stop_service_and_wait(kName, kLongWaitMs, status), kErrorSuccess);
}

TEST_F(ServiceHost, AKilledServiceIsStoppedAndStartsAgain) {
  ServiceStatus status = running();
  ASSERT_EQ(::kill(static_cast<pid_t>(status.process_id), SIGKILL), 0);
  EXPECT_EQ(wait_for_service_state(kName, kServiceStopped, kLongWaitMs, status), kErrorSuccess);
  // A process killed by SIGKILL cannot report its own end, so both the stopped state and this exit
  // code have to be worked out by those who ask.
  EXPECT_EQ(status.win32_exit_code, kErrorProcessAborted);
  EXPECT_EQ(control_service(kName, kServiceControlStop, status), kErrorServiceNotActive);
  // The lock file and the last record of the killed process must not block a new start.
  running();
}

TEST_F(ServiceHost, SigtermIsAStop) {
  ServiceStatus status = running();
  ASSERT_EQ(::kill(static_cast<pid_t>(status.process_id), SIGTERM), 0);
  EXPECT_EQ(wait_for_service_state(kName, kServiceStopped, kLongWaitMs, status), kErrorSuccess);
  // An exit code of 0 marks an orderly stop, in contrast to kErrorProcessAborted after a SIGKILL.
  EXPECT_EQ(status.win32_exit_code, 0u);
}

// Nothing can reach or start a removed root's service again: it stops.
TEST_F(ServiceHost, RemovingTheMachineRootEndsItsService) {
  const ServiceStatus status = running();
  // Opened while the service still runs: a pidfd stays tied to this one process even if its pid is
  // used again, and it becomes readable when the process ends. The status files cannot serve here,
  // as they vanish with the root.
  const int process = open_pidfd(static_cast<pid_t>(status.process_id));
  ASSERT_GE(process, 0);
  std::filesystem::remove_all(root().directory());
  pollfd ended{process, POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, static_cast<int>(kLongWaitMs)), 1) << "the service outlived its machine root";
  ::close(process);
}

// One that takes no stop (still starting, or stuck) ends all the same.
TEST_F(ServiceHost, RemovingTheMachineRootEndsAServiceThatTakesNoStop) {
  install("Stubborn", " accept 0");
  ASSERT_EQ(start_service("Stubborn"), kErrorSuccess);
  ServiceStatus status;
  ASSERT_EQ(wait_for_service_state("Stubborn", kServiceRunning, kLongWaitMs, status), kErrorSuccess);
  // Proves the premise first: with " accept 0" the service refuses a stop, so its end below cannot
  // come from an ordinary stop control.
  ASSERT_EQ(control_service("Stubborn", kServiceControlStop, status), kErrorInvalidServiceControl);
  const int process = open_pidfd(static_cast<pid_t>(status.process_id));
  ASSERT_GE(process, 0);
  std::filesystem::remove_all(root().directory());
  pollfd ended{process, POLLIN, 0};
  // Allows 60 seconds, three times kLongWaitMs, for a service that cannot be stopped in the usual
  // way.
  EXPECT_EQ(::poll(&ended, 1, 60000), 1) << "the service outlived its machine root";
  ::close(process);
  // A service writing a late status or log must not bring the folder back.
  EXPECT_FALSE(std::filesystem::exists(root().directory())) << "the machine root was made again";
}

// A test process killed outright (a time-out's SIGKILL runs no destructor)
// takes its machine root with it, and so the services it started.
TEST(ServiceHostOfAKilledTest, ItsServicesEndWithIt) {
  // No fixture here: the holder makes the machine root, because its death is what must remove it.
  // The pipe closes on exec, so in the holder just the copy at standard output stays open.
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::dup2(out[1], 1);
    ::execl(ROOT_HOLDER_PROGRAM, ROOT_HOLDER_PROGRAM, TEST_SERVICE_PROGRAM, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // Read a byte at a time up to the newline. If the holder fails, the pipe ends instead and the
  // line stays short or empty, which the parse below reports.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  std::istringstream fields(line);
  pid_t service = 0;
  std::string root;
  ASSERT_TRUE(fields >> service >> root) << "the holder started no service: '" << line << "'";
  // Must come before the holder is killed; afterwards the service may already be gone and its pid
  // free for another process.
  const int process = open_pidfd(service);
  ASSERT_GE(process, 0);
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  // Reaps the holder, so it is certainly dead before the wait for its service begins.
  ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
  pollfd ended{process, POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, 60000), 1) << "the killed test's service still runs";
  ::close(process);
  EXPECT_FALSE(std::filesystem::exists(root)) << root;
}

TEST_F(ServiceHost, TwoControllersStartAndStopOnce) {
  // Two threads race to start one service: one must win and the other must be told it is already
  // running. Any other answer lands in other, which has to stay 0.
  std::atomic<int> started{0}, already{0}, other{0};
  auto start = [&] {
    Win32Error error = start_service(kName);
    (error == kErrorSuccess ? started : error == kErrorServiceAlreadyRunning ? already : other)++;
  };
  std::thread a(start), b(start);
  a.join();
  b.join();
  EXPECT_EQ(started, 1);
  EXPECT_EQ(already, 1);
  EXPECT_EQ(other, 0);
  ServiceStatus status;
  ASSERT_EQ(wait_for_service_state(kName, kServiceRunning, kLongWaitMs, status), kErrorSuccess);

  // The loser of the stop race may find the service still stopping or already stopped, so its
  // exact error is not checked, just that one call succeeds and one does not.
  std::atomic<int> stopped{0}, refused{0};
  auto stop = [&] {
    ServiceStatus seen;
    Win32Error error = control_service(kName, kServiceControlStop, seen);
    (error == kErrorSuccess ? stopped : refused)++;
  };
  std::thread c(stop), d(stop);
  c.join();
  d.join();
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(wait_for_service_state(kName, kServiceStopped, kLongWaitMs, status), kErrorSuccess);
}

TEST_F(ServiceHost, BusChangesArriveAsDeviceNotices) {
  // The node and its bus row exist before the service starts, so the device is part of the first
  // look and causes no notice; the log begins with the removal.
  ASSERT_EQ(install_device_node(root(), kPath, "{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0003"), kErrorSuccess);
  set_bus(true, 1);
  running();
  set_bus(false, 1);
  wait_for_controls(1);
  // The device is back under generation 2, which adds one arrival to the one removal.
  set_bus(true, 2);
  wait_for_controls(2);
  // Out and in again between two looks still gives both.
  set_bus(true, 3);
  wait_for_controls(4);
  // 11 is kServiceControlDeviceEvent. Detaching gave 8004 and attaching 8000; the jump from
  // generation 2 to 3 with the device attached both times gave the last pair, a removal and then
  // an arrival, four lines in all.
  EXPECT_EQ(controls_log(), std::string("11 8004 ") + kPath + "\n11 8000 " + kPath + "\n11 8004 " + kPath + "\n11 8000 " +
                                kPath + "\n");
}

TEST_F(ServiceHost, StartedByNoManagerTheDispatcherRefuses) {
  // The test process was not launched by start_service, so the dispatcher has no manager to
  // connect to and must return an error.
  EXPECT_EQ(run_service_dispatcher(kName, [](const std::vector<std::string>&) {}), kErrorFailedServiceControllerConnect);
}

}  // namespace
}  // namespace platform
