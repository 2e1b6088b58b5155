// Services stopped in scope around a foreign service and the HAL services the
// image class names: started again in reverse order, also those whose
// process had to be ended (a stop never carried out, refused, or a frozen
// process); other models' HALs and malformed paths left alone.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "install/sysutil/stop_services_in_scope.h"
#include "install/sysutil/tests/scripted_service.h"
#include "platform/process/environment.h"
#include "platform/process/liveness.h"
#include "platform/registry/registry_key.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/testing/temp_machine_root.h"

namespace sysutil {
namespace {

using namespace sysutil::testing;

constexpr ServiceWaits kShortWaits{20000, 20000, 50};
// Stops that never come are given up soon; starts get room on a loaded machine.
constexpr ServiceWaits kShortStop{600, 20000, 50};
constexpr const char* kImageClass = "SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\";

TEST(HalServiceName, FromTheExecutablePath) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {"C:\\Windows\\System32\\DUNE9XHK_1.EXE", "DUNE9XHK_1"},
      {"C:\\Windows\\System32\\dune9xhk_2.exe", "DUNE9XHK_2"},
      {"C:\\Tools.EXE\\DUNE9XHK_3.EXE", ""},
      {"DUNE9XHK_4.EXE", ""},
      {"C:\\Windows\\System32\\DUNE9XHK_5", ""},
      {"C:\\A\\.EXE", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(hal_service_name(c.path), c.name) << c.path;
}

class ServicesInScope : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override { install_scripted_program(root()); }
  void TearDown() override {
    for (const char* name : {"stisvc", "DUNE9XHK_1", "DUNE9XHK_2", "OTHERHK_1", "DUNE9XHK_3"}) kill_service_process(name);
  }
  void device_key(const std::string& index, const std::string& hal_path, platform::RegType type = platform::kRegSz) {
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .create(kImageClass + index, platform::kKeyAllAccess, key),
              platform::kErrorSuccess);
    ASSERT_EQ(key.set_string("HAL_PATH", hal_path, type), platform::kErrorSuccess);
  }
  void running_service(const std::string& name, const std::string& script = "") {
    install_scripted_service(name, script);
    start_running(name);
  }
};

TEST_F(ServicesInScope, RestartedInReverseOrderAlsoWhenEnded) {
  running_service("stisvc", "never-stop");
  running_service("DUNE9XHK_1", "stop-after 200");
  running_service("DUNE9XHK_2");
  running_service("OTHERHK_1");
  running_service("DUNE9XHK_3");
  device_key("0000", "C:\\Windows\\System32\\dune9xhk_1.exe", platform::kRegExpandSz);
  device_key("0001", "C:\\Windows\\System32\\DUNE9XHK_2.EXE");
  device_key("0002", "C:\\Windows\\System32\\OTHERHK_1.EXE");
  device_key("0003", "C:\\Odd.EXE\\DUNE9XHK_3");
  device_key("0004", "C:\\Windows\\System32\\DUNE9XHK_2.EXE");  // a second scanner on the same HAL
  platform::RegistryKey dword_key;
  ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                .create(std::string(kImageClass) + "0005", platform::kKeyAllAccess, dword_key),
            platform::kErrorSuccess);
  ASSERT_EQ(dword_key.set_dword("HAL_PATH", 1), platform::kErrorSuccess);
  const std::size_t started = service_events(root()).size();
  {
    CStopServicesInScope scope(kShortStop);
    scope.AddService("stisvc");
    scope.ApplyToHALServices("DUNE9X");
    ASSERT_EQ(scope.items().size(), 4u);
    EXPECT_FALSE(scope.items()[0]->stopped());  // ended, not stopped
    EXPECT_TRUE(scope.items()[1]->stopped());
    EXPECT_TRUE(scope.items()[2]->stopped());
    EXPECT_TRUE(scope.items()[3]->stopped());  // already stopped by the item before
    for (const char* name : {"stisvc", "DUNE9XHK_1", "DUNE9XHK_2"})
      EXPECT_EQ(status_of(name).current_state, platform::kServiceStopped) << name;
  }
  const std::vector<std::string> events = service_events(root());
  const std::vector<std::string> after(events.begin() + static_cast<std::ptrdiff_t>(started), events.end());
  // stisvc never reports its stop: its process was ended.
  EXPECT_EQ(after, (std::vector<std::string>{"stop DUNE9XHK_1", "stop DUNE9XHK_2", "start DUNE9XHK_2",
                                             "start DUNE9XHK_1", "start stisvc"}));
  for (const char* name : {"stisvc", "DUNE9XHK_1", "DUNE9XHK_2", "OTHERHK_1", "DUNE9XHK_3"})
    EXPECT_EQ(status_of(name).current_state, platform::kServiceRunning) << name;
}

TEST_F(ServicesInScope, AlreadyStoppedIsStartedAtTheEndAndMissingIsLeftAlone) {
  install_scripted_service("stisvc");
  {
    CStopServicesInScope scope(kShortWaits);
    scope.AddService("stisvc");
    scope.AddService("NotInstalled");
    scope.ApplyToHALServices("DUNE9X");  // no image class key at all
    ASSERT_EQ(scope.items().size(), 2u);
    EXPECT_TRUE(scope.items()[0]->stopped());
    EXPECT_FALSE(scope.items()[1]->stopped());
  }
  EXPECT_EQ(status_of("stisvc").current_state, platform::kServiceRunning);
  platform::ServiceStatus status;
  EXPECT_EQ(platform::query_service_status("NotInstalled", status), platform::kErrorServiceDoesNotExist);
}

// A refused stop fails the item, but the service is ended after the time-out
// like one that never stops, so the scope brings it back with the others.
TEST_F(ServicesInScope, RefusedStopIsEndedAndComesBackInItsTurn) {
  running_service("stisvc", "refuse");
  running_service("DUNE9XHK_1");
  device_key("0000", "C:\\Windows\\System32\\DUNE9XHK_1.EXE");
  const platform::ProcessId refusing = status_of("stisvc").process_id;
  const std::size_t started = service_events(root()).size();
  {
    CStopServicesInScope scope(kShortStop);
    scope.AddService("stisvc");
    scope.ApplyToHALServices("DUNE9X");
    ASSERT_EQ(scope.items().size(), 2u);
    EXPECT_FALSE(scope.items()[0]->stopped());
    EXPECT_TRUE(scope.items()[1]->stopped());
    EXPECT_FALSE(platform::is_process_alive(refusing));
    EXPECT_EQ(status_of("stisvc").current_state, platform::kServiceStopped);
  }
  const std::vector<std::string> events = service_events(root());
  EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<std::ptrdiff_t>(started), events.end()),
            (std::vector<std::string>{"stop DUNE9XHK_1", "start DUNE9XHK_1", "start stisvc"}));
  const platform::ServiceStatus status = status_of("stisvc");
  EXPECT_EQ(status.current_state, platform::kServiceRunning);
  EXPECT_NE(status.process_id, refusing);
}

TEST_F(ServicesInScope, FrozenServiceIsEndedAndComesBackAtTheEnd) {
  running_service("stisvc");
  const platform::ProcessId frozen = status_of("stisvc").process_id;
  ASSERT_EQ(::kill(static_cast<pid_t>(frozen), SIGSTOP), 0);
  // The manager's own wait for an answer, shortened like the polls.
  ASSERT_TRUE(platform::set_environment_variable("DUNE9X_SERVICE_CONTROL_TIMEOUT_MS", "300"));
  {
    CStopServicesInScope scope(kShortStop);
    scope.AddService("stisvc");
    EXPECT_FALSE(scope.items()[0]->stopped());
    EXPECT_FALSE(platform::is_process_alive(frozen));
  }
  platform::set_environment_variable("DUNE9X_SERVICE_CONTROL_TIMEOUT_MS", std::nullopt);
  const platform::ServiceStatus status = status_of("stisvc");
  EXPECT_EQ(status.current_state, platform::kServiceRunning);
  EXPECT_NE(status.process_id, frozen);
}

}  // namespace
}  // namespace sysutil
