// The monitor program's registration switches against the machine's service
// manager and registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "monitor/monitor_registration.h"
#include "platform/registry/registry_key.h"
#include "platform/security/security_descriptor.h"
#include "platform/service/service_database.h"
#include "platform/testing/temp_machine_root.h"

namespace monitor {
namespace {

using namespace platform;

// Drives the registration switches against a temporary machine root and reads back what they left
// in the service database and the registry. Run parses one switch and carries it out with kProgram
// as the program path; Text and Binary read under the classes root and turn a missing key or value
// into a result that can be compared. The long test depends on its order: each step starts from
// the state the previous one left, from service to plain server to nothing.
constexpr const char* kProgram = "C:\\Program Files\\Kestrelon\\DUNE9X\\DUNE9XMonitor.exe";
const std::string kAppIdKey = "AppID\\" + to_string(APPID_DUNE9XMonitor);
const std::string kClassKey = "CLSID\\" + to_string(CLSID_DUNE9XMonitorObj);
const std::string kTypeLibKey = "TypeLib\\" + to_string(LIBID_DUNE9XMonitorLib);

class MonitorRegistration : public platform::testing::MachineRootTest {
 protected:
  HRESULT Run(const std::string& command) {
    const std::vector<std::string> arguments{command};
    return RunRegistrationSwitch(ParseSwitches(arguments), kProgram);
  }
  // An empty name reads the key's default value. "<no key>" means the key could not be opened,
  // "<absent>" that it opened but the value could not be read as a string, so a removed key and a
  // removed value stay distinguishable.
  static std::string Text(const std::string& path, const std::string& name = "") {
    RegistryKey key;
    if (RegistryKey::predefined(RootKey::ClassesRoot).open(path, kKeyRead, key) != kErrorSuccess) return "<no key>";
    std::string value;
    return key.get_string(name, value) == kErrorSuccess ? value : "<absent>";
  }
  // A missing key and a missing value both give an empty vector, so check for emptiness before
  // comparing two results: two missing values would compare equal.
  static std::vector<std::uint8_t> Binary(const std::string& path, const std::string& name) {
    RegistryKey key;
    RegistryValue value;
    if (RegistryKey::predefined(RootKey::ClassesRoot).open(path, kKeyRead, key) != kErrorSuccess) return {};
    if (key.query_value(name, value) != kErrorSuccess) return {};
    return value.data;
  }
};

TEST_F(MonitorRegistration, ServiceTwiceRecreatesTheServiceThenRegServerRemovesIt) {
  ASSERT_EQ(Run("-Service"), S_OK);
  ServiceConfig config;
  // The lower-case name also checks that the lookup ignores case.
  ASSERT_EQ(query_service("dune9xmonitor", config), kErrorSuccess);
  EXPECT_EQ(config.binary_path, std::string("\"") + kProgram + "\"");
  EXPECT_EQ(config.type, 0x10u) << "own process, never interactive";
  EXPECT_EQ(config.start, kServiceAutoStart);
  EXPECT_EQ(config.dependencies, std::vector<std::string>{"RPCSS"});
  EXPECT_EQ(config.account, "LocalSystem");
  EXPECT_EQ(Text(kAppIdKey), "DUNE9XMonitor");
  EXPECT_EQ(Text(kAppIdKey, "LocalService"), "DUNE9XMonitor");
  EXPECT_EQ(Text("AppID\\DUNE9XMonitor.EXE", "AppID"), to_string(APPID_DUNE9XMonitor));
  EXPECT_EQ(Text(kClassKey + "\\LocalServer32"), std::string("\"") + kProgram + "\"") << "a path with blanks, quoted";
  EXPECT_EQ(Text("DUNE9XMonitor.DUNE9XMonitorObj\\CurVer"), "DUNE9XMonitor.DUNE9XMonitorObj.1");
  EXPECT_EQ(Text(kTypeLibKey), "<no key>") << "the service's registration leaves the type library out";
  // Only SYSTEM and the administrators may launch or call it.
  const std::vector<std::uint8_t> launch = Binary(kAppIdKey, "LaunchPermission");
  // Without this check the two tests below would pass on missing values: empty equals empty, and
  // nothing is found in an empty range.
  ASSERT_FALSE(launch.empty());
  EXPECT_EQ(Binary(kAppIdKey, "AccessPermission"), launch);
  // S-1-1-0 is Everyone and S-1-5-18 is LocalSystem. Their binary forms are searched for in the
  // raw descriptor bytes, which avoids parsing the access list.
  const std::vector<std::uint8_t> everyone = *sid_bytes("S-1-1-0");
  EXPECT_EQ(std::search(launch.begin(), launch.end(), everyone.begin(), everyone.end()), launch.end());
  const std::vector<std::uint8_t> system = *sid_bytes("S-1-5-18");
  EXPECT_NE(std::search(launch.begin(), launch.end(), system.begin(), system.end()), launch.end());

  // A changed configuration is replaced by the second registration.
  ASSERT_EQ(delete_service("DUNE9XMonitor"), kErrorSuccess);
  // config still holds what the first registration wrote, so the start type is the only
  // difference. Reading back automatic start later proves that the second run replaced the entry.
  config.start = kServiceDemandStart;
  ASSERT_EQ(create_service(config), kErrorSuccess);
  ASSERT_EQ(Run("/service"), S_OK);
  ASSERT_EQ(query_service("DUNE9XMonitor", config), kErrorSuccess);
  EXPECT_EQ(config.start, kServiceAutoStart);

  ASSERT_EQ(Run("-RegServer"), S_OK);
  EXPECT_EQ(query_service("DUNE9XMonitor", config), kErrorServiceDoesNotExist);
  // "<absent>" and not "<no key>": the AppID key survives the change to a plain server and only
  // its LocalService value goes.
  EXPECT_EQ(Text(kAppIdKey, "LocalService"), "<absent>");
  EXPECT_EQ(Text(kClassKey + "\\LocalServer32"), std::string("\"") + kProgram + "\"") << "a path with blanks, quoted";
  EXPECT_FALSE(RegisteredAsService());
  EXPECT_EQ(Text(kClassKey + "\\TypeLib"), to_string(LIBID_DUNE9XMonitorLib));
  EXPECT_EQ(Text(kTypeLibKey + "\\1.0"), "DUNE9XMonitor 1.0 Type Library");
  EXPECT_EQ(Text(kTypeLibKey + "\\1.0\\0\\win64"), kProgram) << "the program carries it";
  EXPECT_EQ(Text(kTypeLibKey + "\\1.0\\FLAGS"), "0");

  ASSERT_EQ(Run("-UnregServer"), S_OK);
  EXPECT_EQ(Text(kAppIdKey), "<no key>");
  EXPECT_EQ(Text(kClassKey), "<no key>");
  EXPECT_EQ(Text(kTypeLibKey), "<no key>");
  EXPECT_EQ(Run("-UnregServer"), S_OK) << "removing what is gone is no failure";
  EXPECT_EQ(Text("AppID"), "<absent>") << "the AppID key itself stays";
}

TEST_F(MonitorRegistration, PerUserRegistrationKeepsClassAndTypeLibraryInTheUsersClasses) {
  ASSERT_EQ(Run("-RegServerPerUser"), S_OK);
  RegistryKey classes;
  ASSERT_EQ(RegistryKey::predefined(RootKey::CurrentUser).open("Software\\Classes", kKeyRead, classes), kErrorSuccess);
  RegistryKey key;
  EXPECT_EQ(classes.open(kTypeLibKey + "\\1.0\\0\\win64", kKeyRead, key), kErrorSuccess);
  // Both hives are opened directly because the classes root merges them and could not show which
  // one holds the key.
  EXPECT_EQ(RegistryKey::predefined(RootKey::LocalMachine).open("Software\\Classes\\" + kTypeLibKey, kKeyRead, key),
            kErrorFileNotFound);
  ASSERT_EQ(Run("-UnregServerPerUser"), S_OK);
  EXPECT_EQ(classes.open(kTypeLibKey, kKeyRead, key), kErrorFileNotFound);
  EXPECT_EQ(classes.open(kClassKey, kKeyRead, key), kErrorFileNotFound);
}

TEST_F(MonitorRegistration, AFailingRegistrationReturnsItsErrorAtOnce) {
  // A program path that cannot be quoted into a service's binary path.
  EXPECT_EQ(RunRegistrationSwitch(MonitorSwitch::kService, std::string(300, 'x')), E_FAIL);
  ServiceConfig config;
  EXPECT_EQ(query_service("DUNE9XMonitor", config), kErrorServiceDoesNotExist);
}

// The rows also fix that an unknown switch is passed over for a later known one, that the whole
// word must match ("-Services" is none), and that a bare dash, a missing prefix and an empty list
// give kNone.
TEST_F(MonitorRegistration, SwitchesAfterDashOrSlashInAnyCase) {
  const struct {
    std::vector<std::string> arguments;
    MonitorSwitch expected;
  } cases[] = {
      {{"-Service"}, MonitorSwitch::kService},         {{"/SERVICE"}, MonitorSwitch::kService},
      {{"-Embedding", "/regserver"}, MonitorSwitch::kRegServer}, {{"-UnregServerPerUser"}, MonitorSwitch::kUnregServerPerUser},
      {{"Service"}, MonitorSwitch::kNone},              {{"-"}, MonitorSwitch::kNone},
      {{"-Services"}, MonitorSwitch::kNone},            {{}, MonitorSwitch::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSwitches(c.arguments), c.expected);
}

}  // namespace
}  // namespace monitor
