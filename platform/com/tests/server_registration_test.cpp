// A class server's scripts from its table of keys, run against a test root:
// the keys an in-process and a local server get, and that unregistering takes
// them away again.
#include "platform/com/server_registration.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/com/registry_script/registry_script.h"
#include "platform/registry/registry_key.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

// Describes COM servers as tables of keys, turns them into registry scripts and reads back what
// those scripts write under HKEY_CLASSES_ROOT of a test root. A test fills a ComServerKeys, passes
// it to server_scripts, registers the parts, checks the values and then unregisters with the same
// replacements. These three GUIDs are the values the scripts' names resolve to, so they also
// appear in the expected paths. The last test stops at the generated scripts and registers
// nothing.
constexpr const char* kAppId = "{4BE10F1F-9A22-4396-8964-334851434247}";
constexpr const char* kClsid = "{75C90264-6FAB-4C68-91AF-27A8CCBC8D27}";
constexpr const char* kLibid = "{0D2A3F4C-51B8-4B7E-9E0A-6C1D2E3F4A5B}";

// MODULE holds the path in quotes and MODULE_FILE holds it bare, so the stored string shows which
// of the two names a script used.
Replacements replacements() {
  return {{"APPID", kAppId},
          {"CLSID", kClsid},
          {"LIBID", kLibid},
          {"MODULE", "\"C:\\Program Files\\Demo\\Demo.exe\""},
          {"MODULE_FILE", "C:\\Program Files\\Demo\\Demo.exe"}};
}

std::string string_at(const std::string& path, const std::string& name) {
  return read_string_or(RootKey::ClassesRoot, path, name, "<none>");
}

// Any error from open counts as absence, not only a key that was not found.
bool key_exists(const std::string& path) {
  RegistryKey key;
  return RegistryKey::predefined(RootKey::ClassesRoot).open(path, kKeyRead, key) == kErrorSuccess;
}

HRESULT register_all(const ComServerScripts& scripts) {
  // A server without a type library has an empty third script, which is left out of the list
  // rather than run.
  if (scripts.type_library.empty()) return register_scripts({scripts.app_id, scripts.class_keys}, replacements(), {});
  return register_scripts({scripts.app_id, scripts.class_keys, scripts.type_library}, replacements(), {});
}

// The class keys go first and the AppID last, the reverse of registration. The replacements must
// match those used to register, because the scripts hold names and the key paths come from their
// values.
HRESULT unregister_all(const ComServerScripts& scripts) {
  if (scripts.type_library.empty()) {
    return unregister_scripts({scripts.class_keys, scripts.app_id}, replacements(), {});
  }
  return unregister_scripts({scripts.class_keys, scripts.type_library, scripts.app_id}, replacements(), {});
}

class ServerRegistration : public testing::MachineRootTest {};

TEST_F(ServerRegistration, InProcessServerKeys) {
  // No type_library_file is set here, so the type library's path falls back to the MODULE
  // replacement, quotes included. run_as is left out too.
  const ComServerKeys keys{.app_name = "Demo",
                           .app_file = "Demo.DLL",
                           .prog_id = "Demo.Demo",
                           .class_name = "Demo Class",
                           .kind = ServerKind::kInProcess,
                           .threading_model = "Both",
                           .programmable = true,
                           .type_library = "Demo 1.0 Type Library"};
  const ComServerScripts scripts = server_scripts(keys);
  ASSERT_EQ(register_all(scripts), S_OK);
  const std::string clsid = std::string("CLSID\\") + kClsid;
  EXPECT_EQ(string_at(std::string("AppID\\") + kAppId, ""), "Demo");
  EXPECT_EQ(string_at("AppID\\Demo.DLL", "AppID"), kAppId);
  // The ProgID "Demo.Demo" gives two keys: the versioned "Demo.Demo.1" and the plain one, whose
  // CurVer names the versioned key. Both lead to the same CLSID.
  EXPECT_EQ(string_at("Demo.Demo.1", ""), "Demo Class");
  EXPECT_EQ(string_at("Demo.Demo.1\\CLSID", ""), kClsid);
  EXPECT_EQ(string_at("Demo.Demo\\CLSID", ""), kClsid);
  EXPECT_EQ(string_at("Demo.Demo\\CurVer", ""), "Demo.Demo.1");
  EXPECT_EQ(string_at(clsid, ""), "Demo Class");
  EXPECT_EQ(string_at(clsid + "\\ProgID", ""), "Demo.Demo.1");
  EXPECT_EQ(string_at(clsid + "\\VersionIndependentProgID", ""), "Demo.Demo");
  EXPECT_TRUE(key_exists(clsid + "\\Programmable"));
  EXPECT_EQ(string_at(clsid + "\\InprocServer32", ""), "\"C:\\Program Files\\Demo\\Demo.exe\"");
  EXPECT_EQ(string_at(clsid + "\\InprocServer32", "ThreadingModel"), "Both");
  EXPECT_FALSE(key_exists(clsid + "\\LocalServer32"));
  // The AppID key exists, but an in-process class does not refer to it; the local server below
  // does.
  EXPECT_EQ(string_at(clsid, "AppID"), "<none>");
  EXPECT_EQ(string_at(clsid + "\\TypeLib", ""), kLibid);
  const std::string typelib = std::string("TypeLib\\") + kLibid + "\\1.0";
  EXPECT_EQ(string_at(typelib, ""), "Demo 1.0 Type Library");
  // The quotes show that this value came from MODULE and not from MODULE_FILE.
  EXPECT_EQ(string_at(typelib + "\\0\\win32", ""), "\"C:\\Program Files\\Demo\\Demo.exe\"");
  EXPECT_EQ(string_at(typelib + "\\FLAGS", ""), "0");

  ASSERT_EQ(unregister_all(scripts), S_OK);
  // The list names the topmost key of each group, so the whole TypeLib\{LIBID} key has to be gone
  // and not just its 1.0 subkey.
  for (const std::string& gone : {clsid, std::string("AppID\\") + kAppId, std::string("AppID\\Demo.DLL"),
                                  std::string("Demo.Demo"), std::string("Demo.Demo.1"),
                                  std::string("TypeLib\\") + kLibid}) {
    EXPECT_FALSE(key_exists(gone)) << gone;
  }
}

TEST_F(ServerRegistration, LocalServerKeys) {
  // type_library_file holds the name of a replacement, not a path, and selects the unquoted
  // MODULE_FILE.
  const ComServerKeys keys{.app_name = "DemoSvc",
                           .app_file = "DemoSvc.EXE",
                           .run_as = "Interactive User",
                           .prog_id = "DemoSvc.Obj",
                           .class_name = "DemoSvc Class",
                           .kind = ServerKind::kLocal,
                           .type_library = "DemoSvc 1.0 Type Library",
                           .type_library_file = "MODULE_FILE"};
  const ComServerScripts scripts = server_scripts(keys);
  ASSERT_EQ(register_all(scripts), S_OK);
  const std::string clsid = std::string("CLSID\\") + kClsid;
  EXPECT_EQ(string_at(std::string("AppID\\") + kAppId, "RunAs"), "Interactive User");
  // For a local server the class carries the AppID value, which leads from the class to the RunAs
  // setting checked above.
  EXPECT_EQ(string_at(clsid, "AppID"), kAppId);
  EXPECT_EQ(string_at(clsid + "\\LocalServer32", ""), "\"C:\\Program Files\\Demo\\Demo.exe\"");
  // The server kind picks exactly one of the two server keys, and Programmable is missing because
  // the table does not ask for it.
  EXPECT_FALSE(key_exists(clsid + "\\InprocServer32"));
  EXPECT_FALSE(key_exists(clsid + "\\Programmable"));
  // The type library names the program's file without the command's quotes.
  EXPECT_EQ(string_at(std::string("TypeLib\\") + kLibid + "\\1.0\\0\\win32", ""), "C:\\Program Files\\Demo\\Demo.exe");
  ASSERT_EQ(unregister_all(scripts), S_OK);
  EXPECT_FALSE(key_exists(clsid));
  EXPECT_FALSE(key_exists(std::string("AppID\\") + kAppId));
}

// A server whose scripts name the class and its type library by replacements
// of their own, with the category its class implements.
TEST_F(ServerRegistration, OwnReplacementNamesAndCategory) {
  constexpr const char* kCategory = "{7E8EE208-5384-4BCF-8DA0-5F4ECA43D2A0}";
  // Two kinds of name are mixed here. %NAME% is expanded inside text, so "Demo.%NAME%" becomes
  // "Demo.Widget", while clsid, libid and category hold bare replacement names whose values are
  // the GUIDs.
  const ComServerKeys keys{.app_name = "%NAME%",
                           .app_file = "%NAME%.DLL",
                           .prog_id = "Demo.%NAME%",
                           .class_name = "%NAME% Class",
                           .kind = ServerKind::kInProcess,
                           .threading_model = "Apartment",
                           .type_library = "Demo 1.0 Type Library",
                           .clsid = "DEMO_CLSID",
                           .libid = "TLB_ID",
                           .category = "DEMO_CATEGORY"};
  // CLSID and LIBID are deliberately not defined in this set, so the keys below can only come out
  // right if the scripts use the table's own names.
  const Replacements named{{"APPID", kAppId},
                           {"NAME", "Widget"},
                           {"DEMO_CLSID", kClsid},
                           {"TLB_ID", kLibid},
                           {"DEMO_CATEGORY", kCategory},
                           {"MODULE", "C:\\Demo\\Widget.dll"}};
  const ComServerScripts scripts = server_scripts(keys);
  // The scripts are run directly because register_all passes the shared replacements, which lack
  // the names used here.
  ASSERT_EQ(register_scripts({scripts.app_id, scripts.class_keys, scripts.type_library}, named, {}), S_OK);
  const std::string clsid = std::string("CLSID\\") + kClsid;
  EXPECT_EQ(string_at(std::string("AppID\\") + kAppId, ""), "Widget");
  EXPECT_EQ(string_at("AppID\\Widget.DLL", "AppID"), kAppId);
  EXPECT_EQ(string_at("Demo.Widget\\CLSID", ""), kClsid);
  EXPECT_EQ(string_at(clsid, ""), "Widget Class");
  EXPECT_EQ(string_at(clsid + "\\TypeLib", ""), kLibid);
  // The category's GUID becomes a key name under the class, so its presence is checked and not a
  // value.
  EXPECT_TRUE(key_exists(clsid + "\\Implemented Categories\\" + kCategory));
  EXPECT_EQ(string_at(std::string("TypeLib\\") + kLibid + "\\1.0\\0\\win32", ""), "C:\\Demo\\Widget.dll");

  ASSERT_EQ(unregister_scripts({scripts.class_keys, scripts.type_library, scripts.app_id}, named, {}), S_OK);
  EXPECT_FALSE(key_exists(clsid));
  EXPECT_FALSE(key_exists(std::string("TypeLib\\") + kLibid));
}

TEST_F(ServerRegistration, NoTypeLibraryNamedGivesNoScript) {
  // type_library keeps its default, and the empty script that results is the condition
  // register_all and unregister_all test for.
  const ComServerKeys keys{.app_name = "Demo", .app_file = "Demo.EXE", .prog_id = "Demo.Obj",
                           .class_name = "Demo Class", .kind = ServerKind::kLocal};
  EXPECT_TRUE(server_scripts(keys).type_library.empty());
}

}  // namespace
}  // namespace platform
