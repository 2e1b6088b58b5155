// Type-library registration on the registry: the keys a version writes, the
// other versions, lcids and systems that stay when one goes, and per-user
// registration.
#include "platform/com/type_library.h"

#include <gtest/gtest.h>

#include "platform/registry/registry_key.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

// Registers, looks up and unregisters type libraries in a test root and compares the keys left
// after each step. Library builds a registration that differs only in version, system and lcid,
// and Text reads a key's default value back. The tests cover several versions side by side, a
// user's registration in front of the machine's, and refusal of a registration without a file.
constexpr GUID kLibid = guid("{0C6B7A4E-2E61-4F0B-9A55-3C2D8E1F7A10}");
const std::string kLibKey = "TypeLib\\" + to_string(kLibid);

// The two markers keep apart a key that does not exist ("<no key>") and a key that exists without
// a default value ("<absent>").
std::string Text(RootKey root, const std::string& path) {
  RegistryKey key;
  if (RegistryKey::predefined(root).open(path, kKeyRead, key) != kErrorSuccess) return "<no key>";
  std::string value;
  return key.get_string("", value) == kErrorSuccess ? value : "<absent>";
}
std::string Text(const std::string& path) { return Text(RootKey::ClassesRoot, path); }

TypeLibraryRegistration Library(std::uint16_t major, std::uint16_t minor, TypeLibrarySystem system,
                                std::uint32_t lcid = 0) {
  TypeLibraryRegistration library;
  library.libid = kLibid;
  library.major_version = major;
  library.minor_version = minor;
  library.lcid = lcid;
  library.system = system;
  // The help string spells the version in decimal while the key uses hex, so version 2, 10 reads
  // "Sample 2.10 Type Library" under the key "2.a".
  library.help_string = "Sample " + std::to_string(major) + "." + std::to_string(minor) + " Type Library";
  library.file = "C:\\Program Files\\Kestrelon\\Sample.exe";
  return library;
}

class TypeLibraryKeys : public testing::MachineRootTest {};

TEST_F(TypeLibraryKeys, AVersionWritesItsKeysAndGoesAloneLeavingTheOthers) {
  ASSERT_EQ(register_type_library(Library(1, 0, TypeLibrarySystem::kWin64)), S_OK);
  EXPECT_EQ(Text(kLibKey + "\\1.0"), "Sample 1.0 Type Library");
  EXPECT_EQ(Text(kLibKey + "\\1.0\\0\\win64"), "C:\\Program Files\\Kestrelon\\Sample.exe");
  EXPECT_EQ(Text(kLibKey + "\\1.0\\FLAGS"), "0");
  // No help_dir was given, so HELPDIR is the file's folder.
  EXPECT_EQ(Text(kLibKey + "\\1.0\\HELPDIR"), "C:\\Program Files\\Kestrelon");
  EXPECT_EQ(registered_type_library_file(kLibid, 1, 0, 0, TypeLibrarySystem::kWin64),
            std::optional<std::string>("C:\\Program Files\\Kestrelon\\Sample.exe"));
  // The lookup is exact about the system: a registered win64 file does not answer for win32.
  EXPECT_EQ(registered_type_library_file(kLibid, 1, 0, 0, TypeLibrarySystem::kWin32), std::nullopt);

  // Versions and lcids are written in hex.
  ASSERT_EQ(register_type_library(Library(2, 10, TypeLibrarySystem::kWin32, 0x409)), S_OK);
  EXPECT_EQ(Text(kLibKey + "\\2.a\\409\\win32"), "C:\\Program Files\\Kestrelon\\Sample.exe");
  // The same version's 32-bit file beside the 64-bit one.
  ASSERT_EQ(register_type_library(Library(1, 0, TypeLibrarySystem::kWin32)), S_OK);

  // Only the win64 key goes here. The lcid key "0" still holds win32, which keeps the lcid, the
  // version and the LIBID in place.
  ASSERT_EQ(unregister_type_library(Library(1, 0, TypeLibrarySystem::kWin64)), S_OK);
  EXPECT_EQ(Text(kLibKey + "\\1.0\\0\\win64"), "<no key>");
  EXPECT_EQ(Text(kLibKey + "\\1.0\\0\\win32"), "C:\\Program Files\\Kestrelon\\Sample.exe") << "the other system stays";
  ASSERT_EQ(unregister_type_library(Library(1, 0, TypeLibrarySystem::kWin32)), S_OK);
  EXPECT_EQ(Text(kLibKey + "\\1.0"), "<no key>") << "a version naming no file goes, FLAGS and HELPDIR with it";
  EXPECT_EQ(Text(kLibKey + "\\2.a"), "Sample 2.10 Type Library") << "the other version stays";

  // This was the last file of the last version, so the removal climbs through the lcid and the
  // version up to the LIBID key.
  ASSERT_EQ(unregister_type_library(Library(2, 10, TypeLibrarySystem::kWin32, 0x409)), S_OK);
  EXPECT_EQ(Text(kLibKey), "<no key>");
  EXPECT_EQ(Text("TypeLib"), "<absent>") << "TypeLib itself stays";
  // Nothing registered is no failure.
  EXPECT_EQ(unregister_type_library(Library(1, 0, TypeLibrarySystem::kWin64)), S_OK);
}

TEST_F(TypeLibraryKeys, PerUserRegistrationStaysInTheUsersClasses) {
  const TypeLibraryRegistration machine = Library(1, 0, TypeLibrarySystem::kWin64);
  // The two registrations share LIBID, version, lcid and system and differ only in the file, so
  // the path that comes back tells which one answered.
  TypeLibraryRegistration users = machine;
  users.file = "C:\\Users\\Tester\\Sample.exe";
  ASSERT_EQ(register_type_library(machine), S_OK);
  ASSERT_EQ(register_type_library(users, true), S_OK);
  // Reading each hive directly shows that the second registration did not overwrite the first; the
  // merged view alone could not show that.
  EXPECT_EQ(Text(RootKey::CurrentUser, "Software\\Classes\\" + kLibKey + "\\1.0\\0\\win64"), users.file);
  EXPECT_EQ(Text(RootKey::LocalMachine, "Software\\Classes\\" + kLibKey + "\\1.0\\0\\win64"), machine.file);
  EXPECT_EQ(registered_type_library_file(kLibid, 1, 0, 0, TypeLibrarySystem::kWin64), users.file)
      << "the user's classes come first";

  // Removing the user's copy uncovers the machine's, which the lookup then returns.
  ASSERT_EQ(unregister_type_library(users, true), S_OK);
  EXPECT_EQ(Text(RootKey::CurrentUser, "Software\\Classes\\" + kLibKey), "<no key>");
  EXPECT_EQ(registered_type_library_file(kLibid, 1, 0, 0, TypeLibrarySystem::kWin64), machine.file)
      << "the machine's registration stays";
}

TEST_F(TypeLibraryKeys, ALibraryWithoutAFileIsRefused) {
  TypeLibraryRegistration library = Library(1, 0, TypeLibrarySystem::kWin64);
  library.file.clear();
  EXPECT_EQ(register_type_library(library), E_INVALIDARG);
  // The file is checked before any key is created, so a refused registration leaves nothing
  // behind, not even the LIBID key.
  EXPECT_EQ(Text(kLibKey), "<no key>");
}

}  // namespace
}  // namespace platform
