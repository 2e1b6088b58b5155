// The server's registration switches, run as the real program: what they
// write per machine and per user, the permission, and their removal.
#include "notifications/notifications_registration.h"

#include <gtest/gtest.h>

#include <string>

#include "notifications/notifications_interface.h"
#include "platform/process/process.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/user_sid.h"
#include "platform/security/security_descriptor.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"

namespace notifications {
namespace {

using namespace platform;

// Runs the installed server program with its registration switches inside a temporary machine
// root, then reads the registry to see what it wrote. run() starts the program and hands back its
// exit code as an HRESULT, and text() reads one value or a marker for what is missing.
// Registration comes first in each of those tests and removal last, on the same keys. The switch
// parser and the permission bytes are tested directly, without a process.
constexpr const char* kProgram = "C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\DUNE9XNotificationsWrapper.exe";
const std::string kClsid = to_string(CLSID_DUNE9XNotifications);
const std::string kAppId = to_string(APPID_DUNE9XNotificationsWrapper);
const std::string kTypeLib = "TypeLib\\" + to_string(LIBID_DUNE9XNotificationsWrapperLib);

class NotificationsRegistration : public platform::testing::MachineRootTest {
 protected:
  // Installs the program under the test's root, starts it with a single switch and waits up to 30
  // seconds for its end.
  HRESULT run(const std::string& command) {
    std::filesystem::path program = platform::testing::install_file(root(), NOTIFICATIONS_PROGRAM, kProgram);
    SpawnOptions options;
    options.program = program;
    // The first argument is the program's own name, as argv[0], so the switch comes second.
    options.arguments = {program.string(), command};
    SpawnResult spawned = Process::spawn(options);
    EXPECT_TRUE(spawned.process) << spawned.detail;
    // EXPECT doesn't leave the function, and there is no process to wait for. This result makes
    // the caller's check for S_OK fail.
    if (!spawned.process) return E_UNEXPECTED;
    EXPECT_EQ(spawned.process->wait(30000), WaitResult::Signaled);
    return static_cast<HRESULT>(spawned.process->exit_code());
  }

  // The string value, or "<absent>" / "<no key>"; `view` as the program (x86) sees it.
  static std::string text(const std::string& path, const std::string& name = "", RegSam view = kKeyWow64_32Key,
                          RootKey root = RootKey::ClassesRoot) {
    RegistryKey key;
    // A missing key and a missing value get different markers, so a test can tell a key without a
    // default value from no key at all. An empty name reads the default value.
    if (RegistryKey::predefined(root).open(path, kKeyRead | view, key) != kErrorSuccess) return "<no key>";
    std::string value;
    return key.get_string(name, value) == kErrorSuccess ? value : "<absent>";
  }
};

TEST_F(NotificationsRegistration, RegServerWritesAppIdAndClassAndUnregServerRemovesThem) {
  ASSERT_EQ(run("/RegServer"), S_OK);
  const std::string cls = "CLSID\\" + kClsid;
  // The same table serves twice: after registration each value must match, and after removal each
  // key must be gone.
  const struct {
    std::string path, name, expected;
  } entries[] = {
      {"AppID\\" + kAppId, "", "DUNE9XNotificationsWrapper"},
      {"AppID\\" + kAppId, "RunAs", "Interactive User"},
      {"AppID\\DUNE9XNotificationsWrapper.EXE", "AppID", kAppId},
      {"DUNE9XNotificationsWrapper.DUNE9XNtf.1", "", "DUNE9XNotifications Class"},
      {"DUNE9XNotificationsWrapper.DUNE9XNtf.1\\CLSID", "", kClsid},
      {"DUNE9XNotificationsWrapper.DUNE9XNtf\\CurVer", "", "DUNE9XNotificationsWrapper.DUNE9XNtf.1"},
      {cls, "", "DUNE9XNotifications Class"},
      {cls, "AppID", kAppId},
      {cls + "\\ProgID", "", "DUNE9XNotificationsWrapper.DUNE9XNtf.1"},
      {cls + "\\VersionIndependentProgID", "", "DUNE9XNotificationsWrapper.DUNE9XNtf"},
      {cls + "\\LocalServer32", "", std::string("\"") + kProgram + "\""},  // quoted: the path holds blanks
      {cls + "\\TypeLib", "", to_string(LIBID_DUNE9XNotificationsWrapperLib)},
      {kTypeLib + "\\1.0", "", "DUNE9XNotificationsWrapper 1.0 Type Library"},
      {kTypeLib + "\\1.0\\0\\win32", "", kProgram},  // a file, never quoted
      {kTypeLib + "\\1.0\\FLAGS", "", "0"},
  };
  for (const auto& e : entries) EXPECT_EQ(text(e.path, e.name), e.expected) << e.path << " " << e.name;
  EXPECT_EQ(text(cls + "\\Programmable"), "<absent>") << "a key without a value";
  // Reads the same class path in the other view, where the registration must not show up.
  EXPECT_EQ(text(cls, "", kKeyWow64_64Key), "<no key>") << "a 32-bit program registers in the 32-bit view";

  RegistryKey app;
  ASSERT_EQ(RegistryKey::predefined(RootKey::ClassesRoot).open("AppID\\" + kAppId, kKeyRead, app), kErrorSuccess);
  for (const char* name : {"LaunchPermission", "AccessPermission"}) {
    RegistryValue value;
    ASSERT_EQ(app.query_value(name, value), kErrorSuccess) << name;
    EXPECT_EQ(value.type, kRegBinary);
    // The expected bytes are built for the user running the test, who is also the user that starts
    // the program. Both permissions hold the same descriptor.
    EXPECT_EQ(value.data, notifications_permission(current_user_sid())) << name;
  }
  app.close();

  // Uses a dash and capitals where the registration used a slash and mixed case, so both spellings
  // are tried on the real program.
  ASSERT_EQ(run("-UNREGSERVER"), S_OK);
  for (const auto& e : entries) EXPECT_EQ(text(e.path, e.name), "<no key>") << e.path;
  EXPECT_EQ(text(kTypeLib), "<no key>");
  // Other type libraries live under this key as well, so removal must stop at the server's own
  // subkey.
  EXPECT_NE(text("TypeLib"), "<no key>") << "the shared key stays";
}

// The same entries go below the user's Software\Classes instead. The checks of the local machine's
// classes show that nothing was written there as well.
TEST_F(NotificationsRegistration, PerUserRegistrationGoesToTheUsersClasses) {
  ASSERT_EQ(run("-RegServerPerUser"), S_OK);
  const std::string user_classes = "Software\\Classes\\";
  EXPECT_EQ(text(user_classes + "AppID\\" + kAppId, "RunAs", 0, RootKey::CurrentUser), "Interactive User");
  EXPECT_EQ(text(user_classes + "DUNE9XNotificationsWrapper.DUNE9XNtf.1\\CLSID", "", 0, RootKey::CurrentUser), kClsid);
  EXPECT_EQ(text(user_classes + kTypeLib + "\\1.0\\0\\win32", "", 0, RootKey::CurrentUser), kProgram);
  EXPECT_EQ(text("SOFTWARE\\Classes\\AppID\\" + kAppId, "", 0, RootKey::LocalMachine), "<no key>");
  EXPECT_EQ(text("SOFTWARE\\Classes\\" + kTypeLib, "", kKeyWow64_32Key, RootKey::LocalMachine), "<no key>");
  // Removal has its own per-user switch, which must clear the user's keys.
  ASSERT_EQ(run("/UnregServerPerUser"), S_OK);
  EXPECT_EQ(text(user_classes + "AppID\\" + kAppId, "RunAs", 0, RootKey::CurrentUser), "<no key>");
  EXPECT_EQ(text(user_classes + kTypeLib, "", 0, RootKey::CurrentUser), "<no key>");
}

TEST(NotificationsSwitches, FirstRegistrationSwitchElseTheServer) {
  const struct {
    std::vector<std::string> arguments;
    ServerSwitch expected;
  } cases[] = {
      {{}, ServerSwitch::kNone},
      {{"-Embedding"}, ServerSwitch::kNone},
      {{"/regserver"}, ServerSwitch::kRegServer},
      {{"-Embedding", "-UnregServer", "/RegServer"}, ServerSwitch::kUnregServer},
      {{"RegServer"}, ServerSwitch::kNone},
      {{"--RegServer"}, ServerSwitch::kNone},
      {{"-Service"}, ServerSwitch::kNone},
      {{"/RegServerPerUser"}, ServerSwitch::kRegServerPerUser},
      {{"/UnRegServerPerUser"}, ServerSwitch::kUnregServerPerUser},
  };
  // One slash or dash must come before the name, so "RegServer" and "--RegServer" count as
  // nothing. Case doesn't matter, and unknown switches are passed over: after "-Embedding",
  // "-UnregServer" wins over the later "/RegServer". The whole name is compared, so
  // "/RegServerPerUser" is not taken for "/RegServer".
  for (const auto& c : cases) EXPECT_EQ(parse_server_switches(c.arguments), c.expected) << c.arguments.size();
}

TEST(NotificationsPermission, GrantsTheSystemAndTheInteractiveUserNotEveryone) {
  const std::vector<std::uint8_t> sd = notifications_permission("S-1-5-21-1-2-3-1001");
  const std::vector<std::uint8_t> owner = sid_bytes("S-1-5-21-1-2-3-1001").value();
  // The descriptor has a 20-byte header, then owner and group, both sized like this SID. With five
  // subauthorities that is 8 + 5 * 4 = 28 bytes, so the list starts at 20 + 56 = 76.
  const std::size_t dacl = 20 + 2 * owner.size();
  // Checked with ASSERT, because the lines below index into the bytes and must not run past a
  // short descriptor.
  ASSERT_GT(sd.size(), dacl + 8);
  EXPECT_EQ(sd[dacl + 4], 2) << "two ACEs";
  const std::vector<std::uint8_t> system = sid_bytes("S-1-5-18").value();
  const std::vector<std::uint8_t> interactive = sid_bytes("S-1-5-4").value();
  const std::size_t first = dacl + 8;
  // The list's own header takes 8 bytes, so the first entry is at 84. An entry is 8 bytes of
  // header and mask and then its SID; S-1-5-18 takes 12, which puts the second at 104.
  const std::size_t second = first + 8 + system.size();
  EXPECT_EQ(std::vector<std::uint8_t>(sd.begin() + first + 8, sd.begin() + second), system);
  // Compared up to the end of the descriptor, so this also shows that nothing follows the second
  // entry.
  EXPECT_EQ(std::vector<std::uint8_t>(sd.begin() + second + 8, sd.end()), interactive);
  // The access mask starts 4 bytes into the entry, lowest byte first; only that byte is compared.
  EXPECT_EQ(sd[first + 4], kComRightsExecute);
  EXPECT_EQ(sd[second + 4], kComRightsExecute);
  // A SID that can't be parsed gives an empty result instead of a descriptor without an owner, so
  // callers can test for it.
  EXPECT_TRUE(notifications_permission("not a sid").empty());
}

}  // namespace
}  // namespace notifications
