// The HAL program's registration switches, run as a real process: the
// registry after each, per machine and per user, and a failing step
// reported in the exit code.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "hal/process/hal_instance_table.h"
#include "hal/server/app_id_security.h"
#include "platform/com/hresult.h"
#include "platform/process/liveness.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/user_sid.h"
#include "platform/service/service_database.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"

namespace hal {
namespace {

using namespace platform;

// Each test installs the HAL executable under a Windows path in a temporary machine root, spawns
// it with a switch and reads its exit code as an HRESULT. The test process then checks what the
// run left in the registry and the service database. SetUp() creates device key 0003 beforehand
// because a registration writes values there. registered() is the one table of expected class
// entries: the same rows are checked for their values after a registration and for missing keys
// after its removal, with only the root and prefix changing. The last test builds a permission
// descriptor in-process and compares its bytes.
constexpr const char* kProgram = "C:\\Windows\\System32\\DUNE9XHK_0003_2.exe";
// The digits here belong with those in kProgram: DUNE9XHK_0003_2 names device key 0003 and row 2
// of HalInstanceTable, so the program name, this key and the two ids below have to change
// together.
const std::string kDeviceKey = std::string(kImagingClassKey) + "0003";
const std::string kAppId = to_string(HalInstanceTable[2].appid);
const std::string kClsid = to_string(HalInstanceTable[2].clsid);
// The form without a version; registered() appends ".1" for the versioned ProgID that CurVer
// points to.
constexpr const char* kProgId = "MRVHALDUNE9XService.MRVHALDUNE9X_2";

class HalRegistration : public platform::testing::MachineRootTest {
 protected:
  // The program does not create this key itself: run against 0004, which nobody creates, the
  // registration fails and the key stays absent.
  void SetUp() override {
    RegistryKey device;
    ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine).create(kDeviceKey, kKeyAllAccess, device), kErrorSuccess);
  }
  // Runs the program to its end, so the registry can be read as soon as this returns. The cast
  // turns an exit code such as 0x80004005 back into the negative HRESULT E_FAIL. If the spawn
  // fails, the failure is recorded and E_UNEXPECTED comes back.
  HRESULT run(const char* windows_path, const std::string& command) {
    std::filesystem::path program = platform::testing::install_file(root(), DUNE9XHK_PROGRAM, windows_path);
    SpawnOptions options;
    options.program = program;
    // The program gets its host path as its first argument, yet LocalServer32 and the service's
    // binary path are expected to hold the Windows path kProgram.
    options.arguments = {program.string(), command};
    SpawnResult spawned = Process::spawn(options);
    EXPECT_TRUE(spawned.process) << spawned.detail;
    if (!spawned.process) return E_UNEXPECTED;
    EXPECT_EQ(spawned.process->wait(30000), WaitResult::Signaled);
    return static_cast<HRESULT>(spawned.process->exit_code());
  }
  // Runs `sql` on the machine's store, as another process would.
  int exec_sql(const std::string& sql) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open(root().machine_db().c_str(), &db);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    // SQLite usually hands out a handle even when the open fails, so it is closed on both paths,
    // and rc keeps the first error.
    sqlite3_close(db);
    return rc;
  }
  // The string at `path`'s value `name` below `root`, or "<absent>".
  static std::string text(RootKey root, const std::string& path, const std::string& name = "") {
    RegistryKey key;
    // A missing key and a missing value give different texts, which lets one comparison tell a
    // removed AppID from one that merely lost its LocalService.
    if (RegistryKey::predefined(root).open(path, kKeyRead, key) != kErrorSuccess) return "<no key>";
    std::string value;
    return key.get_string(name, value) == kErrorSuccess ? value : "<absent>";
  }
  static bool exists(RootKey root, const std::string& path) {
    RegistryKey key;
    return RegistryKey::predefined(root).open(path, kKeyRead, key) == kErrorSuccess;
  }
  // The keys a registration writes, with their expected default (or named) values.
  struct Entry {
    // The path is relative to a classes root and callers put the prefix in front; an empty name
    // means the key's default value.
    std::string path;
    std::string name;
    std::string value;
  };
  static std::vector<Entry> registered() {
    const std::string clsid_key = "CLSID\\" + kClsid;
    // The category row expects "<absent>" as its value: the key has to exist but carries no
    // default value. A missing key would read "<no key>" and fail the comparison, so this row
    // still proves the key is there.
    return {
        {"AppID\\" + kAppId, "", "DUNE9XHK_0003_2"},
        {"AppID\\DUNE9XHK_0003_2.EXE", "AppID", kAppId},
        {std::string(kProgId) + ".1", "", "MRVHALDUNE9X_2 Class"},
        {std::string(kProgId) + ".1\\CLSID", "", kClsid},
        {kProgId, "", "MRVHALDUNE9X_2 Class"},
        {std::string(kProgId) + "\\CLSID", "", kClsid},
        {std::string(kProgId) + "\\CurVer", "", std::string(kProgId) + ".1"},
        {clsid_key, "", "MRVHALDUNE9X_2 Class"},
        {clsid_key, "AppID", kAppId},
        {clsid_key + "\\ProgID", "", std::string(kProgId) + ".1"},
        {clsid_key + "\\VersionIndependentProgID", "", kProgId},
        {clsid_key + "\\LocalServer32", "", kProgram},
        {clsid_key + "\\TypeLib", "", to_string(kHalTypeLibrary)},
        {clsid_key + "\\Implemented Categories\\" + to_string(kHalCategory), "", "<absent>"},
    };
  }
  void expect_registered(RootKey root, const std::string& prefix) {
    for (const Entry& e : registered()) {
      SCOPED_TRACE(prefix + e.path + " " + e.name);
      EXPECT_EQ(text(root, prefix + e.path, e.name), e.value);
    }
    // With this value present the AppID would stand for a service, so a local server registration
    // has to leave it out.
    EXPECT_EQ(text(root, prefix + "AppID\\" + kAppId, "LocalService"), "<absent>");
  }
  void expect_unregistered(RootKey root, const std::string& prefix) {
    // Looks at keys rather than values, so a key left behind empty still fails.
    for (const Entry& e : registered()) {
      SCOPED_TRACE(prefix + e.path);
      EXPECT_FALSE(exists(root, prefix + e.path));
    }
  }
  // Reads LocalMachine whatever form of registration ran: the per-user switch writes its classes
  // under the user but these values under the machine's device key.
  void expect_device_values() {
    EXPECT_EQ(text(RootKey::LocalMachine, kDeviceKey, "HAL_CLSID"), kClsid);
    EXPECT_EQ(text(RootKey::LocalMachine, kDeviceKey, "IMAGE_PROCESSING"), "OEM1");
  }
};

TEST_F(HalRegistration, RegServerThenUnregServerMachineWide) {
  // A service registration left behind: RegServer makes it a local server again.
  RegistryKey app;
  ASSERT_EQ(RegistryKey::predefined(RootKey::ClassesRoot).create("AppID\\" + kAppId, kKeyAllAccess, app), kErrorSuccess);
  ASSERT_EQ(app.set_string("LocalService", "DUNE9XHK_0003_2"), kErrorSuccess);
  app.close();
  // Another server's class stays through both.
  RegistryKey other;
  ASSERT_EQ(RegistryKey::predefined(RootKey::ClassesRoot).create("CLSID\\{00000000-0000-0000-0000-000000000001}", kKeyAllAccess, other), kErrorSuccess);
  other.close();

  ASSERT_EQ(run(kProgram, "/RegServer"), S_OK);
  expect_registered(RootKey::LocalMachine, "SOFTWARE\\Classes\\");
  expect_unregistered(RootKey::CurrentUser, "Software\\Classes\\");
  expect_device_values();

  // The dash and the lower case are deliberate variations on "/RegServer": either prefix and any
  // case has to be understood.
  ASSERT_EQ(run(kProgram, "-unregserver"), S_OK);
  expect_unregistered(RootKey::ClassesRoot, "");
  // Only the HAL's own subkeys may go; deleting the shared AppID or CLSID parent would take other
  // servers with it.
  EXPECT_TRUE(exists(RootKey::ClassesRoot, "AppID"));
  EXPECT_TRUE(exists(RootKey::ClassesRoot, "CLSID\\{00000000-0000-0000-0000-000000000001}"));
  // The device values belong to the device, not to the registration.
  expect_device_values();
}

TEST_F(HalRegistration, PerUserFormsUseTheUsersClassesOnly) {
  ASSERT_EQ(run(kProgram, "/RegServerPerUser"), S_OK);
  expect_registered(RootKey::CurrentUser, "Software\\Classes\\");
  // A per-user run that also wrote machine-wide classes would pass the check above, so the other
  // root is checked as well.
  expect_unregistered(RootKey::LocalMachine, "SOFTWARE\\Classes\\");
  expect_device_values();

  ASSERT_EQ(run(kProgram, "/UnregServerPerUser"), S_OK);
  expect_unregistered(RootKey::CurrentUser, "Software\\Classes\\");
}

TEST_F(HalRegistration, ReRegisteringRewritesTheClassAndTheDeviceValues) {
  ASSERT_EQ(run(kProgram, "/RegServer"), S_OK);
  RegistryKey stale;
  // A registration never writes this subkey, so it can disappear only if the old class key is
  // deleted before the new one is written.
  ASSERT_EQ(RegistryKey::predefined(RootKey::ClassesRoot)
                .create("CLSID\\" + kClsid + "\\InprocServer32", kKeyAllAccess, stale),
            kErrorSuccess);
  stale.close();
  RegistryKey device;
  ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine).open(kDeviceKey, kKeyAllAccess, device), kErrorSuccess);
  // Gives the value a content other than "OEM1", so the final check shows that it was written
  // again and not just left alone.
  ASSERT_EQ(device.set_string("IMAGE_PROCESSING", "edited"), kErrorSuccess);

  ASSERT_EQ(run(kProgram, "/RegServer"), S_OK);
  EXPECT_FALSE(exists(RootKey::ClassesRoot, "CLSID\\" + kClsid + "\\InprocServer32"));
  expect_registered(RootKey::LocalMachine, "SOFTWARE\\Classes\\");
  expect_device_values();
}

TEST_F(HalRegistration, AMissingDeviceKeyFailsTheRegistration) {
  // Key 0004 doesn't exist: the classes are written, the device values can't be.
  EXPECT_EQ(run("C:\\Windows\\System32\\DUNE9XHK_0004_2.exe", "/RegServer"), E_FAIL);
  EXPECT_FALSE(exists(RootKey::LocalMachine, std::string(kImagingClassKey) + "0004"));
}

TEST_F(HalRegistration, ServiceInstallsAndRegServerOrUnregServerRemovesIt) {
  // Each round installs the service afresh and removes it with one of the two switches.
  for (const char* after : {"/RegServer", "/UnregServer"}) {
    SCOPED_TRACE(after);
    ASSERT_EQ(run(kProgram, "/Service"), S_OK);
    ServiceConfig config;
    // Asked for in lower case although it was installed in upper case: service names match without
    // regard to case.
    ASSERT_EQ(query_service("dune9xhk_0003_2", config), kErrorSuccess);
    EXPECT_EQ(config.display_name, "DUNE9XHK_0003_2");
    // The stored path includes the quotes, which keep a path with spaces together as one program
    // name.
    EXPECT_EQ(config.binary_path, std::string("\"") + kProgram + "\"");
    EXPECT_EQ(config.start, kServiceAutoStart);
    EXPECT_EQ(config.type, kServiceWin32OwnProcess);
    EXPECT_EQ(config.account, "LocalSystem");
    EXPECT_EQ(config.dependencies, std::vector<std::string>{"RPCSS"});
    EXPECT_EQ(text(RootKey::ClassesRoot, "AppID\\" + kAppId, "LocalService"), "DUNE9XHK_0003_2");
    expect_device_values();
    RegistryKey app;
    ASSERT_EQ(RegistryKey::predefined(RootKey::ClassesRoot).open("AppID\\" + kAppId, kKeyRead, app), kErrorSuccess);
    for (const char* name : {"LaunchPermission", "AccessPermission"}) {
      RegistryValue value;
      ASSERT_EQ(app.query_value(name, value), kErrorSuccess) << name;
      EXPECT_EQ(value.type, kRegBinary);
      // The spawned program runs as the same user as the test, so the descriptor built here from
      // the current SID must equal the stored bytes.
      EXPECT_EQ(value.data, app_id_permission(current_user_sid()).value()) << name;
    }
    app.close();

    // A second service registration over the first changes nothing.
    ASSERT_EQ(run(kProgram, "/Service"), S_OK);
    ASSERT_EQ(query_service("DUNE9XHK_0003_2", config), kErrorSuccess);

    ASSERT_EQ(run(kProgram, after), S_OK);
    EXPECT_EQ(query_service("DUNE9XHK_0003_2", config), kErrorServiceDoesNotExist);
    // /RegServer keeps the AppID and drops only LocalService; /UnregServer removes the whole key.
    EXPECT_EQ(text(RootKey::ClassesRoot, "AppID\\" + kAppId, "LocalService"),
              std::string(after) == "/RegServer" ? "<absent>" : "<no key>");
    // After the /RegServer round this clears the classes for the next one. After the /UnregServer
    // round nothing is registered any more, so it also shows that unregistering twice still
    // succeeds.
    ASSERT_EQ(run(kProgram, "/UnregServer"), S_OK);
  }
}

// A service registration refused half-way (as a full disk would) fails and
// takes back what it wrote: the AppID is a local server's again, so the
// next activation starts the program itself instead of a missing service.
TEST_F(HalRegistration, ARefusedWriteFailsTheServiceRegistrationAndLeavesALocalServer) {
  // Puts a complete local server registration in place, the state that every refused service
  // registration below has to fall back to.
  ASSERT_EQ(run(kProgram, "/RegServer"), S_OK);
  // A refused AppID value is reported with its own registry error, which HRESULT_FROM_WIN32 places
  // in the low 16 bits under 0x80070000. A refusal in the service's own key comes back as plain
  // E_FAIL.
  const struct {
    const char* refused;  // the value the store refuses
    HRESULT expected;
  } cases[] = {
      {"LocalService", HRESULT_FROM_WIN32(kErrorRegistryIoFailed)},
      {"LaunchPermission", HRESULT_FROM_WIN32(kErrorRegistryIoFailed)},
      {"AccessPermission", HRESULT_FROM_WIN32(kErrorRegistryIoFailed)},
      {"ImagePath", E_FAIL},  // the service's own key
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    // The trigger is stored in the database itself, so it also acts on the spawned program's
    // connection. It aborts just the inserts whose name matches; every other registry write goes
    // through.
    ASSERT_EQ(exec_sql(std::string("CREATE TRIGGER refuse_value BEFORE INSERT ON registry_values WHEN NEW.name = '") +
                       c.refused + "' BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
              SQLITE_OK);

    HRESULT hr = run(kProgram, "/Service");
    EXPECT_EQ(hr, c.expected) << std::hex << hr;
    ServiceConfig config;
    EXPECT_EQ(query_service("DUNE9XHK_0003_2", config), kErrorServiceDoesNotExist);
    // All three are checked in every round, because a refusal of one must also take back those
    // written before it.
    for (const char* name : {"LocalService", "LaunchPermission", "AccessPermission"}) {
      RegistryKey app;
      ASSERT_EQ(RegistryKey::predefined(RootKey::ClassesRoot).open("AppID\\" + kAppId, kKeyRead, app), kErrorSuccess);
      RegistryValue value;
      EXPECT_EQ(app.query_value(name, value), kErrorFileNotFound) << name;
    }
    expect_registered(RootKey::LocalMachine, "SOFTWARE\\Classes\\");

    // The next round creates a trigger of the same name, which would fail while this one exists.
    ASSERT_EQ(exec_sql("DROP TRIGGER refuse_value;"), SQLITE_OK);
  }
  // With the store writing again, the same registration goes through.
  ASSERT_EQ(run(kProgram, "/Service"), S_OK);
  EXPECT_EQ(text(RootKey::ClassesRoot, "AppID\\" + kAppId, "LocalService"), "DUNE9XHK_0003_2");
  ASSERT_EQ(run(kProgram, "/UnregServer"), S_OK);
}

TEST(AppIdPermission, IsASelfRelativeDescriptorGrantingEveryoneExecute) {
  const std::vector<std::uint8_t> user = sid_bytes("S-1-5-21-1-2-3-1001").value();
  // Five sub-authorities (21, 1, 2, 3, 1001) of 4 bytes each follow 8 leading bytes, which makes
  // 28.
  ASSERT_EQ(user.size(), 8u + 4 * 5);
  EXPECT_EQ(user[0], 1);
  EXPECT_EQ(user[1], 5);
  EXPECT_EQ(user[7], 5);   // authority 5, big-endian
  EXPECT_EQ(user[8], 21);  // first sub-authority, little-endian
  const std::vector<std::uint8_t> sd = app_id_permission("S-1-5-21-1-2-3-1001").value();
  // The offsets 20, 48 and 76 are where the checks below find the parts: the header takes 20
  // bytes, the first SID ends at 20 + 28 = 48 and the second at 48 + 28 = 76, where the ACL
  // starts.
  const std::vector<std::uint8_t> header = {1, 0, 0x04, 0x80, 20, 0, 0, 0, 48, 0, 0, 0, 0, 0, 0, 0, 76, 0, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(sd.begin(), sd.begin() + 20), header);
  EXPECT_EQ(std::vector<std::uint8_t>(sd.begin() + 20, sd.begin() + 48), user);
  EXPECT_EQ(std::vector<std::uint8_t>(sd.begin() + 48, sd.begin() + 76), user);
  // The lengths nest: the SID takes 12 bytes, its entry 8 + 12 = 20, and the ACL 8 + 20 = 28.
  const std::vector<std::uint8_t> dacl = {2, 0, 28, 0, 1, 0, 0, 0,   // ACL: SID length + 16, one ACE
                                          0, 0, 20, 0, 1, 0, 0, 0,   // allowed, execute
                                          1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};  // S-1-1-0
  EXPECT_EQ(std::vector<std::uint8_t>(sd.begin() + 76, sd.end()), dacl);
  // The last two are each one past a limit: 4294967296 is 2^32, too big for a 32-bit
  // sub-authority, and 281474976710656 is 2^48, too big for the 6-byte authority.
  for (const char* bad : {"", "S-1", "S-2-5-21", "S-1-5-x", "S-1-5-4294967296", "S-1-281474976710656-1"}) {
    EXPECT_FALSE(app_id_permission(bad)) << bad;
  }
}

}  // namespace
}  // namespace hal
