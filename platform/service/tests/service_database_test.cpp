// The installed services: create, query, stop and delete, and the answers
// for names that are taken, missing or malformed.
#include <gtest/gtest.h>

#include "platform/registry/registry_key.h"
#include "platform/service/service_database.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

// Drives the service database through a fresh machine root without starting any service process.
// One test follows a service from creation to deletion and back, the other tries names that must
// be refused and a registry key that only looks like a service. Both build their input with the
// same sample configuration, varying the name alone.
class ServiceDatabase : public testing::MachineRootTest {};

ServiceConfig sample(const char* name) {
  ServiceConfig config;
  config.name = name;
  config.display_name = "Sample";
  // The path holds a space, so it is quoted; the quotes must come back unchanged from a query.
  // Type and account are left unset here, so the life cycle test sees their defaults.
  config.binary_path = "\"C:\\Program Files\\x\\svc.exe\"";
  config.start = kServiceAutoStart;
  config.dependencies = {"RPCSS", "Other"};
  return config;
}

TEST_F(ServiceDatabase, ALifeCycleWithNamesWithoutCase) {
  ASSERT_EQ(create_service(sample("Scan_0")), kErrorSuccess);
  EXPECT_EQ(create_service(sample("SCAN_0")), kErrorServiceExists);
  ServiceConfig read;
  ASSERT_EQ(query_service("scan_0", read), kErrorSuccess);
  EXPECT_EQ(read.display_name, "Sample");
  EXPECT_EQ(read.binary_path, "\"C:\\Program Files\\x\\svc.exe\"");
  EXPECT_EQ(read.account, "LocalSystem");
  EXPECT_EQ(read.start, kServiceAutoStart);
  EXPECT_EQ(read.type, kServiceWin32OwnProcess);
  EXPECT_EQ(read.dependencies, (std::vector<std::string>{"RPCSS", "Other"}));
  // An installed service that is not running answers differently from a missing one: not active
  // here, does not exist after the delete below.
  EXPECT_EQ(stop_service("Scan_0"), kErrorServiceNotActive);
  ASSERT_EQ(delete_service("Scan_0"), kErrorSuccess);
  EXPECT_EQ(query_service("Scan_0", read), kErrorServiceDoesNotExist);
  EXPECT_EQ(delete_service("Scan_0"), kErrorServiceDoesNotExist);
  EXPECT_EQ(stop_service("Scan_0"), kErrorServiceDoesNotExist);
  ASSERT_EQ(create_service(sample("Scan_0")), kErrorSuccess);  // the name is free again
}

TEST_F(ServiceDatabase, MalformedNamesAndLeftoverKeys) {
  // Separators are refused because the name becomes part of a registry path: the third one would
  // climb out of the Services key.
  for (const char* bad : {"", "a\\b", "..\\..\\SOFTWARE", "a/b"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(create_service(sample(bad)), kErrorInvalidName);
    ServiceConfig read;
    EXPECT_EQ(query_service(bad, read), kErrorInvalidName);
    EXPECT_EQ(delete_service(bad), kErrorInvalidName);
  }
  // A key without a service's Type is not a service, and creating one over it works.
  RegistryKey leftover;
  ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine)
                .create("SYSTEM\\CurrentControlSet\\Services\\Half", kKeyAllAccess, leftover),
            kErrorSuccess);
  leftover.close();
  ServiceConfig read;
  EXPECT_EQ(query_service("Half", read), kErrorServiceDoesNotExist);
  EXPECT_EQ(create_service(sample("Half")), kErrorSuccess);
  EXPECT_EQ(query_service("Half", read), kErrorSuccess);
}

}  // namespace
}  // namespace platform
