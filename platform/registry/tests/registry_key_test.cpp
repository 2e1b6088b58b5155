// Key handles: typed values, names, enumeration, deletion, access and bad input.
#include "platform/registry/registry_key.h"

#include <gtest/gtest.h>

#include "platform/machine/machine_db.h"
#include "platform/registry/registry_store.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks RegistryKey handles from the outside, by their return codes and by reading data back:
// typed values, name matching, buffer sizes, enumeration, access rights, deletion and refused
// input. Tests mostly get their handle from make(), which creates a path below HKEY_LOCAL_MACHINE,
// and then open further handles to compare what each one sees. dump_machine() turns the tree into
// text, so comparing it before and after a refused call shows whether anything changed. The last
// tests go below the handles to RegistryStore and MachineDb, for a second connection, a changed
// schema version and a null store.
class RegistryKeyTest : public testing::MachineRootTest {
 protected:
  RegistryKey hklm() { return RegistryKey::predefined(RootKey::LocalMachine); }

  // Asks for full access in the 64-bit view unless told otherwise. It uses EXPECT because ASSERT
  // returns without a value and so can't appear in a function that returns a key; after a failure
  // the test carries on with whatever create left in the handle.
  RegistryKey make(std::string_view path, RegSam access = kKeyAllAccess | kKeyWow64_64Key) {
    RegistryKey key;
    EXPECT_EQ(hklm().create(path, access, key), kErrorSuccess) << path;
    return key;
  }
};

// Every key and value of the machine, as text, to show that nothing changed.
void dump(const RegistryKey& key, const std::string& indent, std::string& out) {
  RegistryValue value;
  // Both loops stop at the first code other than success, so an enumeration that fails looks like
  // one that has ended. Values are written before subkeys, each in enumeration order, which keeps
  // two dumps of an unchanged tree identical.
  for (std::uint32_t i = 0; key.enum_value(i, value) == kErrorSuccess; ++i) {
    out += indent + "'" + value.name + "' type " + std::to_string(value.type) + " =";
    for (std::uint8_t b : value.data) out += " " + std::to_string(b);
    out += "\n";
  }
  std::string name;
  for (std::uint32_t i = 0; key.enum_key(i, name) == kErrorSuccess; ++i) {
    out += indent + name + "\\\n";
    RegistryKey sub;
    // A subkey that can't be opened contributes only its name. The view flag is given again at
    // each level because it belongs to the single open call.
    if (key.open(name, kKeyRead | kKeyWow64_64Key, sub) == kErrorSuccess) dump(sub, indent + "  ", out);
  }
}

// HKCU and HKCR get no pass of their own, since they are views of keys below these two roots.
std::string dump_machine() {
  std::string out;
  dump(RegistryKey::predefined(RootKey::LocalMachine), "", out);
  dump(RegistryKey::predefined(RootKey::Users), "", out);
  return out;
}

TEST_F(RegistryKeyTest, TypedValuesRoundTrip) {
  RegistryKey key = make("SOFTWARE\\Maker\\Types");
  // The second item ends in a euro sign, three bytes in UTF-8 but the single unit 0x20AC in
  // UTF-16, so the list also tests conversion beyond ASCII.
  const std::vector<std::string> list{"first", "second \xE2\x82\xAC"};
  ASSERT_EQ(key.set_string("Sz", "text \xC3\xBC"), kErrorSuccess);
  ASSERT_EQ(key.set_string("Expand", "%SystemRoot%\\x", kRegExpandSz), kErrorSuccess);
  ASSERT_EQ(key.set_multi_string("Multi", list), kErrorSuccess);
  ASSERT_EQ(key.set_dword("Dword", 0xDEADBEEF), kErrorSuccess);
  ASSERT_EQ(key.set_qword("Qword", 0x0123456789ABCDEFull), kErrorSuccess);
  ASSERT_EQ(key.set_value("Binary", kRegBinary, Bytes{0, 1, 2, 255}), kErrorSuccess);
  ASSERT_EQ(key.set_value("Empty", kRegBinary, Bytes{}), kErrorSuccess);
  // The raw path stores three bytes under a string type without complaint; checking the content is
  // left to the typed getters.
  ASSERT_EQ(key.set_value("OddSz", kRegSz, Bytes{'a', 0, 'b'}), kErrorSuccess);
  ASSERT_EQ(key.set_value("Custom", 0x1234, Bytes{9}), kErrorSuccess);

  struct Case {
    const char* name;
    RegType type;
    Bytes bytes;
  };
  // These are the exact stored bytes. "Sz" has six characters and a terminator, 14 bytes in all,
  // with the last character as FC 00; the integers have their lowest byte first. "Expand" and
  // "Multi" are checked only through their getters below.
  const Case cases[] = {
      {"Sz", kRegSz, {'t', 0, 'e', 0, 'x', 0, 't', 0, ' ', 0, 0xFC, 0, 0, 0}},
      {"Dword", kRegDword, {0xEF, 0xBE, 0xAD, 0xDE}},
      {"Qword", kRegQword, {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}},
      {"Binary", kRegBinary, {0, 1, 2, 255}},
      {"Empty", kRegBinary, {}},
      {"OddSz", kRegSz, {'a', 0, 'b'}},  // stored as written, never "repaired"
      {"Custom", 0x1234, {9}},
  };
  for (const Case& c : cases) {
    RegistryValue value;
    ASSERT_EQ(key.query_value(c.name, value), kErrorSuccess) << c.name;
    EXPECT_EQ(value.type, c.type) << c.name;
    EXPECT_EQ(value.data, c.bytes) << c.name;
  }

  std::string text;
  RegType type = 0;
  EXPECT_EQ(key.get_string("Sz", text, &type), kErrorSuccess);
  EXPECT_EQ(text, "text \xC3\xBC");
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(key.get_string("Expand", text, &type), kErrorSuccess);
  EXPECT_EQ(text, "%SystemRoot%\\x");  // never expanded
  EXPECT_EQ(type, kRegExpandSz);
  std::vector<std::string> multi;
  EXPECT_EQ(key.get_multi_string("Multi", multi), kErrorSuccess);
  EXPECT_EQ(multi, list);
  std::uint32_t dword = 0;
  EXPECT_EQ(key.get_dword("Dword", dword), kErrorSuccess);
  EXPECT_EQ(dword, 0xDEADBEEFu);
  std::uint64_t qword = 0;
  EXPECT_EQ(key.get_qword("Qword", qword), kErrorSuccess);
  EXPECT_EQ(qword, 0x0123456789ABCDEFull);
}

TEST_F(RegistryKeyTest, TypedGettersRefuseOtherTypesAndBadBytes) {
  RegistryKey key = make("SOFTWARE\\Maker");
  // The type is right but two bytes can't fill a DWORD, so this value reaches the length check
  // that a wrong type would never get to.
  ASSERT_EQ(key.set_value("ShortDword", kRegDword, Bytes{1, 2}), kErrorSuccess);
  ASSERT_EQ(key.set_value("OddSz", kRegSz, Bytes{'a', 0, 'b'}), kErrorSuccess);
  ASSERT_EQ(key.set_dword("Dword", 7), kErrorSuccess);
  ASSERT_EQ(key.set_string("Sz", "7"), kErrorSuccess);
  std::uint32_t dword = 0;
  std::uint64_t qword = 0;
  std::string text;
  std::vector<std::string> multi;
  // Two kinds of failure are kept apart: a matching type with unusable bytes is invalid data,
  // while another type is unsupported whatever its bytes are. A DWORD is not widened for get_qword
  // either.
  EXPECT_EQ(key.get_dword("ShortDword", dword), kErrorInvalidData);
  EXPECT_EQ(key.get_dword("Sz", dword), kErrorUnsupportedType);
  EXPECT_EQ(key.get_qword("Dword", qword), kErrorUnsupportedType);
  EXPECT_EQ(key.get_string("Dword", text), kErrorUnsupportedType);
  EXPECT_EQ(key.get_string("OddSz", text), kErrorInvalidData);
  EXPECT_EQ(key.get_multi_string("Sz", multi), kErrorUnsupportedType);
  EXPECT_EQ(key.get_dword("Missing", dword), kErrorFileNotFound);
  // set_string takes a type argument but refuses REG_BINARY, which is not a string type.
  EXPECT_EQ(key.set_string("Bin", "x", kRegBinary), kErrorInvalidParameter);
  // The read_..._or helpers hide the reason for a failure: a wrong type gives the fallback just as
  // a missing value does.
  EXPECT_EQ(read_dword_or(key, "Sz", 42), 42u);
  EXPECT_EQ(read_dword_or(key, "Dword", 42), 7u);
  EXPECT_EQ(read_string_or(key, "Missing", "dflt"), "dflt");
  EXPECT_EQ(read_string_or(key, "Sz", "dflt"), "7");
}

TEST_F(RegistryKeyTest, ConvenienceReadersTakeAPath) {
  // No view flag is passed here, so the key lands in the default view. The reads without a flag
  // find it there, whatever the case of the path, while the last read asks for the 32-bit view and
  // gets its fallback of 5.
  RegistryKey key = make("SOFTWARE\\Maker\\TWAIN", kKeyAllAccess);
  ASSERT_EQ(key.set_dword("Debug", 3), kErrorSuccess);
  ASSERT_EQ(key.set_string("LogFile", "TRDrv.txt"), kErrorSuccess);
  EXPECT_EQ(read_dword_or(RootKey::LocalMachine, "software\\maker\\twain", "debug", 0), 3u);
  EXPECT_EQ(read_string_or(RootKey::LocalMachine, "Software\\Maker\\TWAIN", "LogFile", ""), "TRDrv.txt");
  EXPECT_EQ(read_dword_or(RootKey::LocalMachine, "Software\\Nobody", "Debug", 5), 5u);
  EXPECT_EQ(read_dword_or(RootKey::LocalMachine, "Software\\Maker\\TWAIN", "Debug", 5, kKeyWow64_32Key), 5u);
}

TEST_F(RegistryKeyTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  // Starts at zero, which is neither enumerator, so the first check passes only if create wrote a
  // result. The second call must then overwrite CreatedNewKey.
  KeyDisposition disposition{};
  RegistryKey first;
  ASSERT_EQ(hklm().create("SOFTWARE\\Kestrelon\\DUNE9X", kKeyAllAccess, first, &disposition), kErrorSuccess);
  EXPECT_EQ(disposition, KeyDisposition::CreatedNewKey);
  RegistryKey again;
  ASSERT_EQ(hklm().create("software\\KESTRELON\\dune9x", kKeyAllAccess, again, &disposition), kErrorSuccess);
  EXPECT_EQ(disposition, KeyDisposition::OpenedExistingKey);

  ASSERT_EQ(first.set_dword("ReplaceMode", 1), kErrorSuccess);
  ASSERT_EQ(again.set_dword("REPLACEMODE", 2), kErrorSuccess);  // the same value
  RegistryValue value;
  // The second write replaced the data, 2 as a little-endian DWORD, but kept the name as first
  // spelled. Index 1 being past the end shows that no second value was added.
  ASSERT_EQ(first.enum_value(0, value), kErrorSuccess);
  EXPECT_EQ(value.name, "ReplaceMode");
  EXPECT_EQ(value.data, (Bytes{2, 0, 0, 0}));
  EXPECT_EQ(first.enum_value(1, value), kErrorNoMoreItems);

  RegistryKey software;
  ASSERT_EQ(hklm().open("Software", kKeyRead | kKeyWow64_64Key, software), kErrorSuccess);
  std::string name;
  bool found = false;
  // The comparison is case-sensitive on purpose: enumeration must return the spelling of the first
  // create, not the upper-case one used to reopen the key.
  for (std::uint32_t i = 0; software.enum_key(i, name) == kErrorSuccess; ++i) found |= name == "Kestrelon";
  EXPECT_TRUE(found);

  RegistryKey unicode;
  // The literal is split because a hex escape takes in every hex digit that follows, and the "b"
  // and "e" of "ber" are such digits. Creating with a small u-umlaut and opening with the capital
  // one shows that case folding reaches beyond ASCII.
  ASSERT_EQ(hklm().create("SOFTWARE\\\xC3\xBC" "ber", kKeyAllAccess | kKeyWow64_64Key, unicode), kErrorSuccess);
  EXPECT_EQ(hklm().open("SOFTWARE\\\xC3\x9C" "BER", kKeyRead | kKeyWow64_64Key, unicode), kErrorSuccess);
}

TEST_F(RegistryKeyTest, OpenAndCreateReportWindowsErrors) {
  RegistryKey key;
  EXPECT_EQ(hklm().open("SOFTWARE\\Missing", kKeyRead, key), kErrorFileNotFound);
  EXPECT_FALSE(key.is_open());
  // The two view flags contradict each other, so asking for both is an error even though the key
  // exists.
  EXPECT_EQ(hklm().open("SOFTWARE", kKeyWow64_32Key | kKeyWow64_64Key, key), kErrorInvalidParameter);
  // A default-constructed handle refers to no key, which is reported as an invalid handle and not
  // as a missing path.
  RegistryKey closed;
  EXPECT_EQ(closed.open("x", kKeyRead, key), kErrorInvalidHandle);
  EXPECT_EQ(closed.set_dword("x", 1), kErrorInvalidHandle);
  RegistryValue value;
  EXPECT_EQ(make("SOFTWARE\\Maker").query_value("none", value), kErrorFileNotFound);
  EXPECT_EQ(make("SOFTWARE\\Maker").query_value("", value), kErrorFileNotFound);  // no default value yet
}

TEST_F(RegistryKeyTest, QueryIntoABufferFollowsWindowsRules) {
  RegistryKey key = make("SOFTWARE\\Maker");
  ASSERT_EQ(key.set_string("SymbolicName", "abc"), kErrorSuccess);  // 8 bytes
  RegType type = 0;
  std::uint32_t size = 0;
  // An empty buffer asks only for type and size, and that counts as success, unlike a buffer that
  // is too small.
  EXPECT_EQ(key.query_value("SymbolicName", &type, {}, size), kErrorSuccess);  // measure only
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(type, kRegSz);

  std::array<std::uint8_t, 4> small{7, 7, 7, 7};
  // The capacity comes from the span, so size is purely an output: the 99 must be replaced by the
  // 8 bytes needed. The sevens in the buffer show that nothing is copied in part when the value
  // doesn't fit.
  size = 99;
  EXPECT_EQ(key.query_value("SymbolicName", &type, small, size), kErrorMoreData);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(small, (std::array<std::uint8_t, 4>{7, 7, 7, 7}));

  std::array<std::uint8_t, 10> big{};
  // The type pointer may be null. With ten bytes of room, size still reports the value's own 8
  // bytes.
  EXPECT_EQ(key.query_value("SymbolicName", nullptr, big, size), kErrorSuccess);
  EXPECT_EQ(size, 8u);
  // Each character takes two bytes, so "c" is at offset 4 and the terminator starts at offset 6.
  EXPECT_EQ(big[0], 'a');
  EXPECT_EQ(big[4], 'c');
  EXPECT_EQ(big[6], 0);
  EXPECT_EQ(key.query_value("Nope", &type, big, size), kErrorFileNotFound);
}

TEST_F(RegistryKeyTest, EnumerationAndInfo) {
  RegistryKey key = make("SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}");
  // The keys are created out of order so that the sorted listing below can't come from creation
  // order.
  for (const char* sub : {"0002", "0000", "0010", "0001"}) {
    RegistryKey created;
    ASSERT_EQ(key.create(sub, kKeyAllAccess, created), kErrorSuccess);
  }
  RegistryKey longer;
  ASSERT_EQ(key.create("Properties", kKeyAllAccess, longer), kErrorSuccess);
  ASSERT_EQ(key.set_string("Class", "Image"), kErrorSuccess);
  ASSERT_EQ(key.set_dword("Zeta", 1), kErrorSuccess);
  ASSERT_EQ(key.set_value("Alpha", kRegBinary, Bytes(40, 1)), kErrorSuccess);

  std::vector<std::string> names;
  std::string name;
  std::uint32_t i = 0;
  for (; key.enum_key(i, name) == kErrorSuccess; ++i) names.push_back(name);
  // The loop leaves i at 5, one past the last subkey, where the answer must be "no more items" and
  // not some other error.
  EXPECT_EQ(key.enum_key(i, name), kErrorNoMoreItems);
  EXPECT_EQ(names, (std::vector<std::string>{"0000", "0001", "0002", "0010", "Properties"}));

  std::vector<std::string> values;
  RegistryValue value;
  for (i = 0; key.enum_value(i, value) == kErrorSuccess; ++i) values.push_back(value.name);
  EXPECT_EQ(values, (std::vector<std::string>{"Class", "Zeta", "Alpha"}));  // creation order

  // A caller's name buffer: 10 characters hold "Properties" only with the terminator.
  EXPECT_EQ(key.enum_key(4, name, 10), kErrorMoreData);
  EXPECT_EQ(key.enum_key(4, name, 11), kErrorSuccess);
  // The same rule holds for value names: "Class" has five characters and needs room for six.
  EXPECT_EQ(key.enum_value(0, value, 5), kErrorMoreData);
  EXPECT_EQ(key.enum_value(0, value, 6), kErrorSuccess);

  RegistryKeyInfo info;
  ASSERT_EQ(key.query_info(info), kErrorSuccess);
  EXPECT_EQ(info.subkeys, 5u);
  // The reported maximum lengths leave the terminator out: 10 for "Properties" and 5 for "Class",
  // so a caller sizing a buffer from them has to add one. The largest value is "Alpha" with 40
  // bytes.
  EXPECT_EQ(info.max_subkey_name_chars, 10u);
  EXPECT_EQ(info.values, 3u);
  EXPECT_EQ(info.max_value_name_chars, 5u);
  EXPECT_EQ(info.max_value_bytes, 40u);
  // This is the start of 1970 as a FILETIME, so a zero time or one counted in Unix seconds would
  // fail.
  EXPECT_GT(info.last_write_time, 116444736000000000ull);
}

TEST_F(RegistryKeyTest, AccessRightsAreEnforced) {
  make("SOFTWARE\\Maker\\Sub").set_dword("V", 1);
  RegistryKey reader;
  ASSERT_EQ(hklm().open("SOFTWARE\\Maker", kKeyRead, reader), kErrorSuccess);
  RegistryKey writer;
  // Setting values is the only right requested, which lets the checks below show that write access
  // brings no right to list or read.
  ASSERT_EQ(hklm().open("SOFTWARE\\Maker", kKeySetValue, writer), kErrorSuccess);
  RegistryKey generic;
  // The generic right has to be translated into the key rights it covers, or the enumeration
  // further down would be denied.
  ASSERT_EQ(hklm().open("SOFTWARE\\Maker", kGenericRead, generic), kErrorSuccess);

  std::string name;
  RegistryValue value;
  RegistryKey out;
  // What counts is the access requested when the handle was opened. The key was created with full
  // access, yet this handle may only read.
  EXPECT_EQ(reader.set_dword("V", 2), kErrorAccessDenied);
  EXPECT_EQ(reader.delete_value("V"), kErrorAccessDenied);
  EXPECT_EQ(reader.create("New", kKeyAllAccess, out), kErrorAccessDenied);
  EXPECT_EQ(reader.create("Sub", kKeyRead, out), kErrorSuccess);  // opening an existing key needs no right
  EXPECT_EQ(reader.enum_key(0, name), kErrorSuccess);
  EXPECT_EQ(writer.enum_key(0, name), kErrorAccessDenied);
  EXPECT_EQ(writer.query_value("V", value), kErrorAccessDenied);
  EXPECT_EQ(writer.set_dword("W", 2), kErrorSuccess);
  EXPECT_EQ(generic.enum_key(0, name), kErrorSuccess);
  EXPECT_EQ(generic.delete_tree(""), kErrorAccessDenied);
  // A missing key is reported as missing even to a handle that could not create it.
  EXPECT_EQ(reader.open("Missing", kKeyRead, out), kErrorFileNotFound);
}

TEST_F(RegistryKeyTest, DeleteValueKeyAndTree) {
  RegistryKey maker = make("SOFTWARE\\Maker");
  RegistryKey leaf = make("SOFTWARE\\Maker\\Model\\SleepTime");
  ASSERT_EQ(leaf.set_dword("Max", 10), kErrorSuccess);
  ASSERT_EQ(maker.set_dword("Keep", 1), kErrorSuccess);

  // Deleted under another spelling; the next call uses the original one and finds nothing, so both
  // named the same value.
  EXPECT_EQ(leaf.delete_value("max"), kErrorSuccess);
  EXPECT_EQ(leaf.delete_value("Max"), kErrorFileNotFound);
  EXPECT_EQ(maker.delete_key("Model"), kErrorAccessDenied);  // has a subkey
  EXPECT_EQ(maker.delete_key("Nothing"), kErrorFileNotFound);
  // A path deletes only its last key. With SleepTime gone, Model has no subkeys left and can be
  // deleted in turn.
  EXPECT_EQ(maker.delete_key("Model\\SleepTime"), kErrorSuccess);
  EXPECT_EQ(maker.delete_key("Model"), kErrorSuccess);

  // Branches of different depth, one holding a value, make delete_tree go down through several
  // levels and across siblings.
  make("SOFTWARE\\Maker\\Model\\A\\B\\C").set_dword("deep", 1);
  make("SOFTWARE\\Maker\\Model\\D");
  EXPECT_EQ(maker.delete_tree("MODEL"), kErrorSuccess);
  RegistryKey gone;
  EXPECT_EQ(hklm().open("SOFTWARE\\Maker\\Model", kKeyRead, gone), kErrorFileNotFound);
  EXPECT_EQ(maker.delete_tree("Model"), kErrorFileNotFound);
  // The value sits on the parent key, so removing the tree below it must leave it alone.
  EXPECT_EQ(read_dword_or(maker, "Keep", 0), 1u);

  // An empty name empties the key itself, as RegDeleteTree does.
  make("SOFTWARE\\Maker\\X\\Y");
  EXPECT_EQ(maker.delete_tree(""), kErrorSuccess);
  RegistryKeyInfo info;
  // The handle still works because only the contents went, including the "Keep" value. Both counts
  // are unsigned, so a sum of zero means each is zero.
  ASSERT_EQ(maker.query_info(info), kErrorSuccess);
  EXPECT_EQ(info.subkeys + info.values, 0u);

  // A handle deletes its own key when it has no subkeys.
  RegistryKey self_deleting = make("SOFTWARE\\Maker\\Self");
  EXPECT_EQ(self_deleting.delete_key(""), kErrorSuccess);
  EXPECT_EQ(maker.open("Self", kKeyRead, gone), kErrorFileNotFound);
}

TEST_F(RegistryKeyTest, SystemKeysCannotBeDeleted) {
  RegistryKey root = hklm();
  EXPECT_EQ(root.delete_tree("SOFTWARE"), kErrorAccessDenied);
  EXPECT_EQ(root.delete_key("SYSTEM"), kErrorAccessDenied);
  // An empty name means the handle's own key, so these two calls aim at the hive root itself.
  EXPECT_EQ(root.delete_tree(""), kErrorAccessDenied);
  EXPECT_EQ(root.delete_key(""), kErrorAccessDenied);
  RegistryKey user = RegistryKey::predefined(RootKey::CurrentUser);
  EXPECT_EQ(user.delete_tree(""), kErrorAccessDenied);
  RegistryKey software;
  // The handle is opened with full access so that the refusal comes from the protection of Classes
  // and not from a missing right.
  ASSERT_EQ(root.open("SOFTWARE", kKeyAllAccess | kKeyWow64_64Key, software), kErrorSuccess);
  EXPECT_EQ(software.delete_key("Classes"), kErrorAccessDenied);
}

TEST_F(RegistryKeyTest, HandlesToDeletedKeysAnswerKeyDeleted) {
  RegistryKey model = make("SOFTWARE\\Maker\\Model");
  RegistryKey child = make("SOFTWARE\\Maker\\Model\\Child");
  // One call removes both keys, Model as the named key and Child as part of its tree, so the loop
  // below covers both ways of losing a key.
  ASSERT_EQ(make("SOFTWARE\\Maker").delete_tree("Model"), kErrorSuccess);
  make("SOFTWARE\\Maker\\Model");  // a new key of the same name is another key

  std::string name;
  std::uint32_t dword = 0;
  RegistryValue value;
  RegistryKeyInfo info;
  RegistryKey out;
  // Handles follow the key they opened, not its path: model must not attach itself to the new key
  // of the same name. A deleted key is also reported ahead of other errors, as with
  // delete_tree("x"), where no "x" exists either.
  for (RegistryKey* key : {&model, &child}) {
    EXPECT_EQ(key->set_dword("V", 1), kErrorKeyDeleted);
    EXPECT_EQ(key->get_dword("V", dword), kErrorKeyDeleted);
    EXPECT_EQ(key->query_value("V", value), kErrorKeyDeleted);
    EXPECT_EQ(key->delete_value("V"), kErrorKeyDeleted);
    EXPECT_EQ(key->enum_key(0, name), kErrorKeyDeleted);
    EXPECT_EQ(key->enum_value(0, value), kErrorKeyDeleted);
    EXPECT_EQ(key->query_info(info), kErrorKeyDeleted);
    EXPECT_EQ(key->open("", kKeyRead, out), kErrorKeyDeleted);
    EXPECT_EQ(key->create("New", kKeyAllAccess, out), kErrorKeyDeleted);
    EXPECT_EQ(key->delete_tree("x"), kErrorKeyDeleted);
    EXPECT_EQ(key->flush(), kErrorKeyDeleted);
  }
  RegistryKey fresh;
  ASSERT_EQ(hklm().open("SOFTWARE\\Maker\\Model", kKeyRead, fresh), kErrorSuccess);
  // The recreated key starts empty; the old Child does not come back with the name.
  EXPECT_EQ(fresh.enum_key(0, name), kErrorNoMoreItems);
}

TEST_F(RegistryKeyTest, BadInputIsRefusedAndChangesNothing) {
  RegistryKey key = make("SOFTWARE\\Maker");
  ASSERT_EQ(key.set_string("Existing", "v"), kErrorSuccess);
  // Taken after the setup writes, so that later differences can only come from the refused calls.
  const std::string before = dump_machine();
  // The length is passed because a string built from the bare literal would stop at the NUL and be
  // the valid name "Na".
  const std::string nul_name("Na\0me", 5);
  // A valid item comes before the bad one, so a list written item by item would leave a trace.
  const std::vector<std::string> bad_list{"ok", ""};
  RegistryKey out;

  struct Case {
    const char* what;
    Win32Error expected;
    // The lambdas capture by reference and run only in the loop below, so key, out and the strings
    // above must outlive the table.
    std::function<Win32Error()> call;
  };
  // Sizes are one past their limit, 256 against 255 and 16384 against 16383. The long name after
  // "a\b\" must be refused before those parents are created. In the delete cases, cutting the name
  // at its NUL would hit the real "Existing" value or SOFTWARE, so the NUL has to be noticed
  // first.
  const Case cases[] = {
      {"key name with NUL", kErrorInvalidParameter, [&] { return key.create(nul_name, kKeyAllAccess, out); }},
      {"key name of 256", kErrorInvalidParameter, [&] { return key.create(std::string(256, 'k'), kKeyAllAccess, out); }},
      {"long name deep in a path", kErrorInvalidParameter,
       [&] { return key.create("a\\b\\" + std::string(300, 'k'), kKeyAllAccess, out); }},
      {"invalid UTF-8 key", kErrorNoUnicodeTranslation, [&] { return key.create("bad\xC3", kKeyAllAccess, out); }},
      {"empty component", kErrorBadPathname, [&] { return key.create("a\\\\b", kKeyAllAccess, out); }},
      {"leading backslash", kErrorBadPathname, [&] { return key.create("\\a", kKeyAllAccess, out); }},
      {"too deep", kErrorInvalidParameter, [&] {
         // Builds 601 components, above the depth limit of 512, with each name short enough on its
         // own.
         std::string deep = "k";
         for (int i = 0; i < 600; ++i) deep += "\\k";
         return key.create(deep, kKeyAllAccess, out);
       }},
      {"both views", kErrorInvalidParameter,
       [&] { return key.create("x", kKeyAllAccess | kKeyWow64_32Key | kKeyWow64_64Key, out); }},
      {"value name with NUL", kErrorInvalidParameter, [&] { return key.set_dword(nul_name, 1); }},
      {"value name of 16384", kErrorInvalidParameter, [&] { return key.set_dword(std::string(16384, 'v'), 1); }},
      {"invalid UTF-8 value name", kErrorNoUnicodeTranslation, [&] { return key.set_dword("\xED\xA0\x80", 1); }},
      {"value too big", kErrorInvalidParameter,
       [&] { return key.set_value("Big", kRegBinary, Bytes(kMaxValueBytes + 1, 0)); }},
      {"string with NUL", kErrorInvalidParameter, [&] { return key.set_string("Existing", nul_name); }},
      {"invalid UTF-8 string", kErrorNoUnicodeTranslation, [&] { return key.set_string("Existing", "\xFF"); }},
      {"empty multi-string item", kErrorInvalidParameter, [&] { return key.set_multi_string("M", bad_list); }},
      {"delete value with NUL", kErrorInvalidParameter, [&] { return key.delete_value(std::string("Existing\0", 9)); }},
      {"delete key with NUL", kErrorInvalidParameter, [&] { return hklm().delete_tree(std::string("SOFTWARE\0", 9)); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.expected) << c.what;
    // Comparing after each case, and not once at the end, ties an unwanted change to the call that
    // made it.
    EXPECT_EQ(dump_machine(), before) << c.what;
  }
  // Exactly the maximum is still accepted, so the size limit is inclusive.
  EXPECT_EQ(key.set_value("AtLimit", kRegBinary, Bytes(kMaxValueBytes, 1)), kErrorSuccess);
}

TEST_F(RegistryKeyTest, DataPersistsForOtherConnections) {
  make("SOFTWARE\\Maker").set_string("Persisted", "yes");
  // A separate store on the same root has its own connection, so finding the value shows that it
  // reached the database and not just the first store's memory.
  auto other = std::make_shared<RegistryStore>(root());
  RegistryKey key;
  ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine, other).open("SOFTWARE\\Maker", kKeyRead, key),
            kErrorSuccess);
  EXPECT_EQ(read_string_or(key, "Persisted", ""), "yes");
}

TEST_F(RegistryKeyTest, ANewerSchemaIsRefusedNotRewritten) {
  make("SOFTWARE\\Maker").set_dword("Kept", 1);
  {
    // The inner block ends this connection before the store is opened on the altered schema.
    MachineDb db(root());
    db.exec("UPDATE registry_schema SET version = 99");
  }
  // The braces matter: with parentheses the statement would be parsed as declaring a function
  // named root, and no store would be constructed. A new store is needed because the version is
  // checked on opening, and make() already has one open.
  EXPECT_THROW(RegistryStore{root()}, MachineDbError);
  MachineDb db(root());
  // Throwing is not enough. Opening a store can also create tables, so the version is read back to
  // show that 99 was left in place.
  auto version = db.prepare("SELECT version FROM registry_schema");
  ASSERT_TRUE(version.step());
  EXPECT_EQ(version.column_int(0), 99);
}

TEST_F(RegistryKeyTest, AMissingDatabaseIsAClearError) {
  // A null store still gives a key object; its operations return an I/O error, for reading and
  // writing alike, where using the pointer would crash.
  RegistryKey broken = RegistryKey::predefined(RootKey::LocalMachine, nullptr);
  RegistryKey out;
  EXPECT_EQ(broken.open("SOFTWARE", kKeyRead, out), kErrorRegistryIoFailed);
  EXPECT_EQ(broken.set_dword("x", 1), kErrorRegistryIoFailed);
}

}  // namespace
}  // namespace platform
