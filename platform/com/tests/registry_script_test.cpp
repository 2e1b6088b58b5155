// Registration scripts against a test root: what registering writes, what
// unregistering leaves, and that a faulty script changes nothing.
#include "platform/com/registry_script/registry_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry/registry_key.h"
#include "platform/registry/registry_value_codec.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

// Runs registration scripts against a registry under a test root and compares what they leave with
// what they should. One sample class script, with its replacements, serves the tests of
// registering, unregistering, per-user classes and registry views; short inline scripts cover
// value types, marks and faults. Registering and unregistering take the same script, replacements
// and target, and have to be given the same ones to undo each other. Refused scripts are checked
// for what they left behind as well as for their result.
constexpr const char* kClassScript = R"(
HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s '%NAME%'
  }
  Demo.Class.1 = s 'Demo Class'
  {
    CLSID = s '%CLSID%'
  }
  NoRemove CLSID
  {
    ForceRemove %CLSID% = s 'Demo Class'
    {
      ForceRemove Programmable
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Both'
      }
      'Implemented Categories'
      {
        {8457C2BA-C251-4067-96A9-020BBA31B91B}
      }
    }
  }
}
)";

// "Module" is spelled differently from the script's %MODULE% on purpose: names of replacements are
// matched without regard to case.
Replacements class_replacements() {
  return {{"APPID", "{4BE10F1F-9A22-4396-8964-334851434247}"},
          {"NAME", "Demo"},
          {"CLSID", "{75C90264-6FAB-4C68-91AF-27A8CCBC8D27}"},
          {"Module", "C:\\Windows\\System32\\Demo.dll"}};
}

bool key_exists(RootKey root, const std::string& path, RegSam view = 0) {
  RegistryKey key;
  return RegistryKey::predefined(root).open(path, kKeyRead | view, key) == kErrorSuccess;
}

std::string string_at(RootKey root, const std::string& path, const std::string& name, RegSam view = 0) {
  return read_string_or(root, path, name, "<none>", view);
}

// Every key below HKCR and HKCU, for "nothing changed" checks.
void list_keys(const RegistryKey& key, const std::string& path, std::vector<std::string>& out) {
  std::string name;
  // Keys are numbered from 0 and the first failing index ends the walk. That holds only while
  // nothing adds or removes keys during the loop.
  for (std::uint32_t i = 0; key.enum_key(i, name) == kErrorSuccess; ++i) {
    RegistryKey child;
    if (key.open(name, kKeyRead, child) != kErrorSuccess) continue;
    // The parent goes in before its children, so an unchanged registry gives the same list each
    // time and two lists can be compared directly.
    out.push_back(path + "\\" + name);
    list_keys(child, path + "\\" + name, out);
  }
}
// Walks the merged class view and the machine's keys. It collects key names only, so a changed
// value under an existing key would not show.
std::vector<std::string> all_keys() {
  std::vector<std::string> out;
  list_keys(RegistryKey::predefined(RootKey::ClassesRoot), "HKCR", out);
  list_keys(RegistryKey::predefined(RootKey::LocalMachine), "HKLM", out);
  return out;
}

class RegistryScript : public testing::MachineRootTest {};

TEST_F(RegistryScript, RegistersKeysValuesAndReplacements) {
  std::string error;
  ASSERT_EQ(register_script(kClassScript, class_replacements(), {}, &error), S_OK) << error;
  const std::string clsid = "CLSID\\{75C90264-6FAB-4C68-91AF-27A8CCBC8D27}";
  // An empty name reads the key's default value, which is what "= s" after a key name sets.
  EXPECT_EQ(string_at(RootKey::ClassesRoot, "AppID\\{4BE10F1F-9A22-4396-8964-334851434247}", ""), "Demo");
  EXPECT_EQ(string_at(RootKey::ClassesRoot, "Demo.Class.1\\CLSID", ""), "{75C90264-6FAB-4C68-91AF-27A8CCBC8D27}");
  EXPECT_EQ(string_at(RootKey::ClassesRoot, clsid, ""), "Demo Class");
  EXPECT_EQ(string_at(RootKey::ClassesRoot, clsid + "\\InprocServer32", ""), "C:\\Windows\\System32\\Demo.dll");
  EXPECT_EQ(string_at(RootKey::ClassesRoot, clsid + "\\InprocServer32", "ThreadingModel"), "Both");
  EXPECT_TRUE(key_exists(RootKey::ClassesRoot, clsid + "\\Programmable"));
  EXPECT_TRUE(key_exists(RootKey::ClassesRoot, clsid + "\\Implemented Categories\\{8457C2BA-C251-4067-96A9-020BBA31B91B}"));
  // HKCR lands in the machine's classes.
  EXPECT_TRUE(key_exists(RootKey::LocalMachine, "SOFTWARE\\Classes\\" + clsid));
}

TEST_F(RegistryScript, ForceRemoveRecreatesAndUnregisterLeavesWhatOthersOwn) {
  ASSERT_EQ(register_script(kClassScript, class_replacements(), {}), S_OK);
  const std::string clsid = "CLSID\\{75C90264-6FAB-4C68-91AF-27A8CCBC8D27}";
  // The key variable only receives the handles that create returns; the tests below look keys up
  // by path.
  RegistryKey hkcr = RegistryKey::predefined(RootKey::ClassesRoot), key;
  // Left-overs under a ForceRemove key go at the next registration.
  ASSERT_EQ(hkcr.create(clsid + "\\Stale", kKeyAllAccess, key), kErrorSuccess);
  // Another server's class under the shared keys, and a subkey of someone else's under ours.
  ASSERT_EQ(hkcr.create("CLSID\\{11111111-2222-3333-4444-555555555555}", kKeyAllAccess, key), kErrorSuccess);
  ASSERT_EQ(hkcr.create("AppID\\Other", kKeyAllAccess, key), kErrorSuccess);
  // Demo.Class.1 has no ForceRemove mark, so unlike Stale this subkey has to outlive the second
  // registration too.
  ASSERT_EQ(hkcr.create("Demo.Class.1\\Foreign", kKeyAllAccess, key), kErrorSuccess);
  ASSERT_EQ(register_script(kClassScript, class_replacements(), {}), S_OK);
  EXPECT_FALSE(key_exists(RootKey::ClassesRoot, clsid + "\\Stale"));

  std::string error;
  ASSERT_EQ(unregister_script(kClassScript, class_replacements(), {}, &error), S_OK) << error;
  EXPECT_FALSE(key_exists(RootKey::ClassesRoot, clsid));
  // The AppID key above is marked NoRemove and stays; this one has no mark, belongs to the script
  // and goes.
  EXPECT_FALSE(key_exists(RootKey::ClassesRoot, "AppID\\{4BE10F1F-9A22-4396-8964-334851434247}"));
  EXPECT_FALSE(key_exists(RootKey::ClassesRoot, "Demo.Class.1\\CLSID"));
  // The key's own CLSID subkey is gone, but Demo.Class.1 itself has to stay because it still holds
  // a subkey the script does not name.
  EXPECT_TRUE(key_exists(RootKey::ClassesRoot, "Demo.Class.1\\Foreign"));
  EXPECT_TRUE(key_exists(RootKey::ClassesRoot, "CLSID\\{11111111-2222-3333-4444-555555555555}"));
  EXPECT_TRUE(key_exists(RootKey::ClassesRoot, "AppID\\Other"));
  // A second unregistration finds nothing to do and says so without failing.
  EXPECT_EQ(unregister_script(kClassScript, class_replacements(), {}), S_OK);
}

TEST_F(RegistryScript, DeleteMarkRemovesOnRegistration) {
  RegistryKey key;
  // Deep gives Old a child, so the test shows that Delete takes a whole subtree and not just an
  // empty key.
  ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine).create("SOFTWARE\\Demo\\Old\\Deep", kKeyAllAccess, key),
            kErrorSuccess);
  // A Delete entry takes no value and no block; the name after it starts the next entry. The
  // script is on one line, so blanks are enough to separate entries.
  ASSERT_EQ(register_script("HKLM { NoRemove SOFTWARE { NoRemove Demo { Delete Old New = s 'x' } } }", {}, {}), S_OK);
  EXPECT_FALSE(key_exists(RootKey::LocalMachine, "SOFTWARE\\Demo\\Old"));
  EXPECT_EQ(string_at(RootKey::LocalMachine, "SOFTWARE\\Demo\\New", ""), "x");
}

TEST_F(RegistryScript, ValueTypes) {
  struct Case {
    const char* value;
    RegType type;
    std::vector<std::uint8_t> data;
  };
  std::vector<std::uint8_t> text;
  // The stored text expected for 'a''b %%': inside quotes a doubled quote stands for one quote,
  // and a doubled percent sign for one percent sign.
  encode_reg_string("a'b %", text);
  std::vector<std::uint8_t> multi;
  const std::vector<std::string> parts = {"one", "two"};
  // The script separates the strings with a backslash and a 0, so 'one\0two' has to become the two
  // entries listed here.
  encode_reg_multi_string(parts, multi);
  // Numbers may be decimal or hexadecimal: 305419896 is 0x12345678. Hex bytes may mix upper and
  // lower case, and an empty binary value is allowed.
  const Case cases[] = {
      {"s 'a''b %%'", kRegSz, text},
      {"e 'a''b %%'", kRegExpandSz, text},
      {"d '305419896'", kRegDword, encode_reg_dword(0x12345678)},
      {"d '0xFFFFFFFF'", kRegDword, encode_reg_dword(0xFFFFFFFF)},
      {"q '0x1122334455667788'", kRegQword, encode_reg_qword(0x1122334455667788ull)},
      {"b '00fF7a'", kRegBinary, {0x00, 0xFF, 0x7A}},
      {"b ''", kRegBinary, {}},
      {"m 'one\\0two'", kRegMultiSz, multi},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string error;
    // Each round writes V in the same Demo key, so a later case also has to replace the type and
    // the data of the one before.
    ASSERT_EQ(register_script(std::string("HKLM { Demo { val V = ") + c.value + " } }", {}, {}, &error), S_OK) << error;
    RegistryKey key;
    ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine).open("Demo", kKeyRead, key), kErrorSuccess);
    RegistryValue value;
    ASSERT_EQ(key.query_value("V", value), kErrorSuccess);
    EXPECT_EQ(value.type, c.type);
    EXPECT_EQ(value.data, c.data);
  }
}

TEST_F(RegistryScript, FaultyScriptsChangeNothing) {
  // Each begins with a good key, so a runner that wrote as it went would leave it behind.
  const std::string good = "HKLM { Written = s 'x' } ";
  // One fault per entry. The too-large number is 2 to the power of 32, one more than the
  // 0xFFFFFFFF that the value test accepts.
  const char* faults[] = {
      "HKXX { A }",                      // unknown root
      "HKLM { A ",                       // unclosed key list
      "HKLM { A = s 'unclosed }",        // unclosed quote
      "HKLM { A = s unquoted }",         // value without quotes
      "HKLM { A = z 'x' }",              // unknown type
      "HKLM { A = d '12x' }",            // bad number
      "HKLM { A = d '4294967296' }",     // too large for a DWORD
      "HKLM { A = d '-1' }",             // negative
      "HKLM { A = b 'abc' }",            // odd hex
      "HKLM { A = b 'zz' }",             // not hex
      "HKLM { val V = s 'x' }",          // value outside a key
      "HKLM { A = s '%UNKNOWN%' }",      // no such replacement
      "HKLM { A = s '%OPEN' }",          // unclosed replacement
      "HKLM { 'A\\B' }",                 // path instead of a name
      "HKLM { '' }",                     // empty name
      "HKLM { A { val = s 'x' } }",      // value without a name
      "HKLM }",                          // stray brace
  };
  // Taken before the first faulty script and compared once after the last, so it covers the whole
  // loop.
  const std::vector<std::string> before = all_keys();
  for (const char* fault : faults) {
    SCOPED_TRACE(fault);
    std::string error;
    EXPECT_EQ(register_script(good + fault, {}, {}, &error), kScriptMalformed);
    // The message has to say where the fault is; only the word before the number is checked.
    EXPECT_NE(error.find("line "), std::string::npos) << error;
    // Unregistering has to refuse the same scripts, or a fault near the end could leave keys half
    // removed.
    EXPECT_EQ(unregister_script(good + fault, {}, {}), kScriptMalformed);
  }
  EXPECT_EQ(all_keys(), before);
}

TEST_F(RegistryScript, HugeAndDeepScriptsAreRefused) {
  std::string deep = "HKLM {";
  // Ten thousand open blocks must come back as an ordinary error and not exhaust the stack. None
  // of them is closed, so the script is malformed in any case.
  for (int i = 0; i < 10000; ++i) deep += " K {";
  EXPECT_EQ(register_script(deep, {}, {}), kScriptMalformed);
  // This script is well formed, and its value alone fills the allowed size. The text around it
  // takes it past the limit, so only the size can be the reason for refusing it.
  std::string huge = "HKLM { A = s '" + std::string(registry_script::kMaxScriptBytes, 'x') + "' }";
  std::string error;
  EXPECT_EQ(register_script(huge, {}, {}, &error), kScriptMalformed);
  EXPECT_FALSE(key_exists(RootKey::LocalMachine, "A"));
}

TEST_F(RegistryScript, ReplacementValuesCannotChangeTheScriptsShape) {
  // A value full of script syntax stays one name and one value.
  const Replacements hostile = {{"NAME", "x' } Evil { val Y = s 'y"}, {"VALUE", "'}{ = %"}};
  std::string error;
  // The lower and mixed case names find NAME and VALUE. Quotes and braces that arrive with a
  // replacement are plain text, and the percent sign in the second value does not start another
  // replacement.
  ASSERT_EQ(register_script("HKLM { NoRemove SOFTWARE { '%name%' = s '%Value%' } }", hostile, {}, &error), S_OK)
      << error;
  EXPECT_FALSE(key_exists(RootKey::LocalMachine, "SOFTWARE\\Evil"));
  // The key's name is the whole first value, quote and braces included, which is why the lookup
  // spells it out.
  EXPECT_EQ(string_at(RootKey::LocalMachine, "SOFTWARE\\x' } Evil { val Y = s 'y", ""), "'}{ = %");
}

TEST_F(RegistryScript, PerUserClassesGoUnderTheUsersKey) {
  RegistryScriptTarget per_user;
  // Other fields keep their defaults; this one sends HKCR keys to the user's classes in place of
  // the machine's.
  per_user.per_user_classes = true;
  ASSERT_EQ(register_script(kClassScript, class_replacements(), per_user), S_OK);
  const std::string clsid = "CLSID\\{75C90264-6FAB-4C68-91AF-27A8CCBC8D27}";
  EXPECT_TRUE(key_exists(RootKey::CurrentUser, "Software\\Classes\\" + clsid + "\\InprocServer32"));
  EXPECT_FALSE(key_exists(RootKey::LocalMachine, "SOFTWARE\\Classes\\" + clsid));
  // The merged view shows the user's class.
  EXPECT_EQ(string_at(RootKey::ClassesRoot, clsid + "\\InprocServer32", "ThreadingModel"), "Both");
  // The target has to be the one used to register, since it decides where the script looks for the
  // keys to remove.
  ASSERT_EQ(unregister_script(kClassScript, class_replacements(), per_user), S_OK);
  EXPECT_FALSE(key_exists(RootKey::CurrentUser, "Software\\Classes\\" + clsid));
  // The merged view shows nothing either, so no copy was left among the machine's classes.
  EXPECT_FALSE(key_exists(RootKey::ClassesRoot, clsid));
}

TEST_F(RegistryScript, EachViewHasItsOwnClassKeys) {
  RegistryScriptTarget x86;
  // Only the view changes here; the classes are still the machine's.
  x86.view = kKeyWow64_32Key;
  ASSERT_EQ(register_script(kClassScript, class_replacements(), x86), S_OK);
  const std::string server = "CLSID\\{75C90264-6FAB-4C68-91AF-27A8CCBC8D27}\\InprocServer32";
  EXPECT_TRUE(key_exists(RootKey::ClassesRoot, server, kKeyWow64_32Key));
  // Registering in one view must not show in the other, so a server needed by programs of both
  // kinds is registered once for each.
  EXPECT_FALSE(key_exists(RootKey::ClassesRoot, server, kKeyWow64_64Key));
  ASSERT_EQ(unregister_script(kClassScript, class_replacements(), x86), S_OK);
  EXPECT_FALSE(key_exists(RootKey::ClassesRoot, server, kKeyWow64_32Key));
}

}  // namespace
}  // namespace platform
