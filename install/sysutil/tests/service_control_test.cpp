// Service control on a shortened clock with scripted services: stops that
// take a while, never come or are refused, a start asked while one is stopping, start
// types, each service's key coming and going with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "install/sysutil/service_control.h"
#include "install/sysutil/tests/scripted_service.h"
#include "platform/process/liveness.h"
#include "platform/registry/registry_key.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/testing/temp_machine_root.h"

namespace sysutil {
namespace {

namespace fs = std::filesystem;
using namespace sysutil::testing;

// Short polls; starts and stops that end by themselves get room on a loaded machine.
constexpr ServiceWaits kShortWaits{20000, 20000, 50};
// Room for about 600 / 50 = 12 polls, for stops that are meant to time out; starts keep the long
// limit.
constexpr ServiceWaits kTinyTimeout{600, 20000, 50};

// The services here are real processes that can outlive a test, so each test works in its own
// machine root and the fixture ends what is left of them.
class ServiceControl : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    install_scripted_program(root());
    fs::create_directories(root().directory() / "drive_c" / "Log");
    fs::permissions(root().directory() / "drive_c" / "Log", fs::perms::others_all, fs::perm_options::remove);
  }
  void TearDown() override {
    // Names a test did not install are skipped, as their status query fails. A test that starts a
    // service under a new name has to add it here, or the process may live on.
    for (const char* name : {"Quick", "Slow", "Stuck", "Refuser", "Shared", "Other", "stisvc"}) kill_service_process(name);
  }
  // Runs `name` scripted with `script` beside "Other"; both their process ids.
  std::pair<platform::ProcessId, platform::ProcessId> run_beside_other(const std::string& name,
                                                                       const std::string& script) {
    install_scripted_service(name, script);
    install_scripted_service("Other");
    // `name` starts before "Other", and the event list of the refusal test relies on that order.
    start_running(name);
    start_running("Other");
    return {status_of(name).process_id, status_of("Other").process_id};
  }
  // A stop that timed out ended `name`'s own process and nothing else.
  void expect_ended_alone(const std::string& name, std::pair<platform::ProcessId, platform::ProcessId> pids,
                          const StopOutcome& outcome) {
    // The two flags are separate answers: the service ends up in the stopped state below, yet the
    // stop itself counts as failed.
    EXPECT_FALSE(outcome.stopped);
    EXPECT_TRUE(outcome.process_ended);
    EXPECT_FALSE(platform::is_process_alive(pids.first));
    EXPECT_EQ(status_of(name).current_state, platform::kServiceStopped);
    // "Other" runs the same executable, so ending processes by program name instead of by id would
    // have taken it down too.
    EXPECT_TRUE(platform::is_process_alive(pids.second));
    EXPECT_EQ(status_of("Other").current_state, platform::kServiceRunning);
    EXPECT_NE(log().find("StopService " + name + "  TimeOut"), std::string::npos);
  }
  std::string log() const {
    std::ifstream in(root().directory() / "drive_c" / "Log" / "CoInstaller.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(ServiceControl, InstalledMeansItsKeyExists) {
  install_scripted_service("Quick");
  EXPECT_TRUE(IsServiceInstalled("Quick"));
  EXPECT_TRUE(IsServiceInstalled("quick"));
  // An empty name would open the services key itself, and a name with backslashes could walk to
  // some other key; neither may pass for a service.
  for (const char* name : {"Missing", "", "Quick\\..\\Quick", "..\\services\\Quick"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(IsServiceInstalled(name));
    EXPECT_FALSE(StopService(name, kShortWaits));
    EXPECT_FALSE(StartService(name, kShortWaits));
  }
  EXPECT_NE(log().find("The service Missing is not installed"), std::string::npos);
}

TEST_F(ServiceControl, StopAndStartARunningService) {
  install_scripted_service("Quick");
  EXPECT_FALSE(IsServiceRunning("Quick"));
  ASSERT_TRUE(StartService("Quick", kShortWaits));
  EXPECT_TRUE(IsServiceRunning("Quick"));
  EXPECT_TRUE(StartService("Quick", kShortWaits));  // already running: nothing to do
  EXPECT_TRUE(StopService("Quick", kShortWaits));
  EXPECT_EQ(status_of("Quick").current_state, platform::kServiceStopped);
  EXPECT_TRUE(StopService("Quick", kShortWaits));  // already stopped
  // Two starts and two stops leave one event each, so the repeated calls reached no service.
  EXPECT_EQ(service_events(root()), (std::vector<std::string>{"start Quick", "stop Quick"}));
  EXPECT_NE(log().find("StopService-QueryServiceStatusEx: Quick state: SERVICE_STOPPED 00000001"), std::string::npos);
}

TEST_F(ServiceControl, SlowStopIsWaitedFor) {
  // 300 ms spans several 50 ms polls, so at least one of them sees the stop pending state looked
  // for in the log.
  install_scripted_service("Slow", "stop-after 300");
  start_running("Slow");
  EXPECT_TRUE(StopService("Slow", kShortWaits));
  EXPECT_EQ(status_of("Slow").current_state, platform::kServiceStopped);
  EXPECT_NE(log().find("SERVICE_STOP_PENDING 00000003"), std::string::npos);
}

TEST_F(ServiceControl, NeverStoppingServiceHasOnlyItsOwnProcessEnded) {
  const std::pair<platform::ProcessId, platform::ProcessId> pids = run_beside_other("Stuck", "never-stop");
  // The script reports stop pending and then stays there, so polling can end in nothing but the
  // time-out.
  expect_ended_alone("Stuck", pids, StopServiceWithOutcome("Stuck", kTinyTimeout));
  EXPECT_NE(log().find("KillTheProcess Terminate Process successful."), std::string::npos);
}

// The stop's answer is not what counts: a service that refuses it keeps
// running, is polled out like one that never stops and has its own process ended.
TEST_F(ServiceControl, RefusedStopIsWaitedOutAndOnlyItsOwnProcessEnded) {
  const std::pair<platform::ProcessId, platform::ProcessId> pids = run_beside_other("Refuser", "refuse");
  // The direct call shows what the script answers and that a refusal leaves the service running,
  // before the same service goes through the full stop.
  EXPECT_EQ(platform::stop_service("Refuser"), kStopRefusal);
  EXPECT_EQ(status_of("Refuser").current_state, platform::kServiceRunning);

  expect_ended_alone("Refuser", pids, StopServiceWithOutcome("Refuser", kTinyTimeout));
  // The polls saw the service running, not stop pending, up to the time-out.
  EXPECT_NE(log().find("StopService-QueryServiceStatusEx: Refuser state: SERVICE_RUNNING 00000004"), std::string::npos);
  // No "stop Refuser" appears: the program writes that line on its way out, which an ended process
  // never reaches.
  EXPECT_EQ(service_events(root()), (std::vector<std::string>{"start Refuser", "start Other"}));

  // A start afterwards brings it back; it still refuses, as before.
  EXPECT_TRUE(StartService("Refuser", kShortWaits));
  EXPECT_EQ(platform::stop_service("Refuser"), kStopRefusal);
  EXPECT_EQ(status_of("Refuser").current_state, platform::kServiceRunning);
}

TEST_F(ServiceControl, ServiceSharingItsProcessIsNeverEnded) {
  // Type 0x20 marks a service that shares its process with others; the default 0x10 marks one with
  // a process of its own.
  install_scripted_service("Shared", "never-stop", 0x20);
  start_running("Shared");
  const platform::ProcessId pid = status_of("Shared").process_id;
  const StopOutcome outcome = StopServiceWithOutcome("Shared", kTinyTimeout);
  EXPECT_FALSE(outcome.stopped);
  // With both flags false, CStopServiceInScope would not start the service again, as it was never
  // taken down.
  EXPECT_FALSE(outcome.process_ended);
  EXPECT_TRUE(platform::is_process_alive(pid));
}

TEST_F(ServiceControl, StartAskedWhileStoppingWaitsThenStarts) {
  install_scripted_service("Slow", "stop-after 400");
  start_running("Slow");
  // The script reports stop pending before it answers the control, so the start below meets a
  // service that still has about 400 ms to go.
  ASSERT_EQ(platform::stop_service("Slow"), platform::kErrorSuccess);
  EXPECT_TRUE(StartService("Slow", kShortWaits));
  EXPECT_EQ(status_of("Slow").current_state, platform::kServiceRunning);
  // The second start comes after the stop, which shows that StartService waited for the old run to
  // finish.
  EXPECT_EQ(service_events(root()), (std::vector<std::string>{"start Slow", "stop Slow", "start Slow"}));
}

// A service still starting counts as started: nothing is started twice.
TEST_F(ServiceControl, StartOfAStartingServiceSucceedsAndStartsNothing) {
  // 20 seconds keeps the service in start pending for the whole test; the fixture ends the process
  // afterwards.
  install_scripted_service("Slow", "start-after 20000");
  ASSERT_EQ(platform::start_service("Slow"), platform::kErrorSuccess);
  const platform::ProcessId starting = status_of("Slow").process_id;
  EXPECT_TRUE(StartService("Slow", kShortWaits));
  const platform::ServiceStatus status = status_of("Slow");
  EXPECT_EQ(status.current_state, platform::kServiceStartPending);
  // The same process id means no second process was started.
  EXPECT_EQ(status.process_id, starting);
  EXPECT_NE(log().find("IsServiceRunning Slow state: SERVICE_START_PENDING 00000002"), std::string::npos);
  // The program writes its "start" line just before it reports running, so an empty list shows
  // that StartService returned without waiting for that.
  EXPECT_TRUE(service_events(root()).empty());
}

TEST_F(ServiceControl, StartThatCannotHappenFailsAtOnce) {
  platform::ServiceConfig config;
  config.name = "NoProgram";
  config.binary_path = "\"C:\\Program Files\\Test\\Missing.exe\"";
  ASSERT_EQ(platform::create_service(config), platform::kErrorSuccess);
  // With endless time-outs, a StartService that went on polling after the failed start would hang
  // here instead of returning false.
  EXPECT_FALSE(StartService("NoProgram", ServiceWaits{platform::kInfinite, platform::kInfinite, 50}));
  EXPECT_NE(log().find("StartService NoProgram failed with error 00000002"), std::string::npos);
}

TEST_F(ServiceControl, StartTypeIsSetAndRestoredAlone) {
  install_scripted_service("Quick");
  // Kept for two uses: to compare the fields that must not change, and to put the old start type
  // back at the end.
  platform::ServiceConfig before;
  ASSERT_EQ(platform::query_service("Quick", before), platform::kErrorSuccess);
  ASSERT_TRUE(SetServiceStartType("Quick", 4));
  platform::ServiceConfig after;
  ASSERT_EQ(platform::query_service("Quick", after), platform::kErrorSuccess);
  EXPECT_EQ(after.start, 4u);
  EXPECT_EQ(after.type, before.type);
  EXPECT_EQ(after.error_control, before.error_control);
  EXPECT_EQ(after.binary_path, before.binary_path);
  // 5 is the first value past the valid range of 0 to 4.
  EXPECT_FALSE(SetServiceStartType("Quick", 5));
  EXPECT_FALSE(SetServiceStartType("Missing", 2));
  ASSERT_TRUE(SetServiceStartType("Quick", before.start));
  ASSERT_EQ(platform::query_service("Quick", after), platform::kErrorSuccess);
  EXPECT_EQ(after.start, before.start);
  EXPECT_NE(log().find("Attempt to set service start type Quick SERVICE_DISABLED 00000004"), std::string::npos);
  EXPECT_NE(log().find("Service Quick start type is set to 00000004"), std::string::npos);
}

TEST_F(ServiceControl, EachServiceKeyComesAndGoesWithIt) {
  // The names differ in form on purpose: a plain one, one with blanks and a dot, and one with
  // digits and an underscore.
  const std::vector<std::string> names = {"stisvc", "Jumplink 4.0 Monitor", "DUNE9XHK_1"};
  for (const std::string& name : names) install_scripted_service(name);
  // Opens the key directly in the registry, so the checks below don't rest on IsServiceInstalled
  // alone.
  auto key_of = [](const std::string& name, platform::RegistryKey& key) {
    return platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
        .open("SYSTEM\\CurrentControlSet\\services\\" + name, platform::kKeyRead, key);
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    platform::RegistryKey key;
    ASSERT_EQ(key_of(name, key), platform::kErrorSuccess);
    EXPECT_NE(platform::read_string_or(key, "ImagePath", "").find(kScriptedProgram), std::string::npos);
    // The fallback 0 differs from the demand start value, so a missing "Start" fails the check
    // instead of passing unseen.
    EXPECT_EQ(platform::read_dword_or(key, "Start", 0), platform::kServiceDemandStart);
    EXPECT_TRUE(IsServiceInstalled(name));
    // Set and restored: the key holds the start type the manager starts by.
    ASSERT_TRUE(SetServiceStartType(name, 4));
    // Read through the key opened before the change, so the new value has to show in a handle that
    // is already open.
    EXPECT_EQ(platform::read_dword_or(key, "Start", 0), 4u);
    ASSERT_TRUE(SetServiceStartType(name, platform::kServiceDemandStart));
    EXPECT_EQ(platform::read_dword_or(key, "Start", 0), platform::kServiceDemandStart);
  }

  // One removed while stopped, one while it runs: the key goes at once, the
  // running one can still be stopped, and neither starts again.
  start_running("stisvc");
  // This one was never started, while "stisvc" was started just above, so the loop covers a
  // removal in both states.
  ASSERT_EQ(platform::delete_service("DUNE9XHK_1"), platform::kErrorSuccess);
  ASSERT_EQ(platform::delete_service("stisvc"), platform::kErrorSuccess);
  for (const char* name : {"DUNE9XHK_1", "stisvc"}) {
    SCOPED_TRACE(name);
    platform::RegistryKey key;
    EXPECT_EQ(key_of(name, key), platform::kErrorFileNotFound);
    EXPECT_FALSE(IsServiceInstalled(name));
    EXPECT_FALSE(SetServiceStartType(name, 4));
  }
  // The running state does not hang on the key: the service counts as running although it no
  // longer counts as installed.
  EXPECT_TRUE(IsServiceRunning("stisvc"));
  platform::ServiceStatus status;
  ASSERT_EQ(platform::stop_service_and_wait("stisvc", kLongWaitMs, status), platform::kErrorSuccess);
  EXPECT_EQ(status.current_state, platform::kServiceStopped);
  // Once the removed service has stopped, a start is told that it does not exist.
  EXPECT_EQ(platform::start_service("stisvc"), platform::kErrorServiceDoesNotExist);
  EXPECT_FALSE(StartService("DUNE9XHK_1", kShortWaits));
  // Removing the other two left this service's key in place.
  EXPECT_TRUE(IsServiceInstalled("Jumplink 4.0 Monitor"));
  // The name is free for a new installation.
  install_scripted_service("stisvc");
  EXPECT_TRUE(IsServiceInstalled("stisvc"));
}

}  // namespace
}  // namespace sysutil
