// Type-library keys under TypeLib in the machine's or the user's classes.
#include "platform/com/type_library.h"

#include <cstdio>

#include "platform/registry/registry_key.h"

namespace platform {

namespace {

// Keeps type-library registrations as registry keys: it writes a version's keys, removes them
// again from the innermost outwards, and looks up the registered file. Paths are built from the
// LIBID, the version and lcid in hex, and the system's name, and the three public functions share
// these helpers so that they agree on the layout. Writing and removing work on the machine's or
// the user's classes, while the lookup reads HKEY_CLASSES_ROOT.
std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
  return text;
}

std::string version_key(const TypeLibraryRegistration& library) {
  // Both parts of the version are hex without padding, so major 2 and minor 10 give "2.a".
  return "TypeLib\\" + to_string(library.libid) + "\\" + hex(library.major_version) + "." + hex(library.minor_version);
}

const char* system_name(TypeLibrarySystem system) { return system == TypeLibrarySystem::kWin64 ? "win64" : "win32"; }

Win32Error open_classes(bool per_user, RegistryKey& classes) {
  if (!per_user) {
    classes = RegistryKey::predefined(RootKey::ClassesRoot);
    return kErrorSuccess;
  }
  // The user's classes key is created if it is missing, so a first per-user registration has a
  // parent to write under.
  return RegistryKey::predefined(RootKey::CurrentUser).create("Software\\Classes", kKeyAllAccess, classes);
}

// The separator is dropped: "C:\Demo\a.dll" gives "C:\Demo", and a name without a backslash gives
// an empty string.
std::string folder_of(const std::string& file) {
  const std::size_t cut = file.find_last_of('\\');
  return cut == std::string::npos ? std::string() : file.substr(0, cut);
}

// True when `key` has a subkey other than FLAGS and HELPDIR: a lcid that
// still names a file.
bool names_a_file(const RegistryKey& key) {
  std::string name;
  for (std::uint32_t index = 0; key.enum_key(index, name) == kErrorSuccess; ++index) {
    if (name != "FLAGS" && name != "HELPDIR") return true;
  }
  return false;
}

bool has_subkeys(const RegistryKey& key) {
  std::string name;
  return key.enum_key(0, name) == kErrorSuccess;
}

// Deletes `path` below `classes` when `keep` says nothing holds it.
Win32Error delete_unless(const RegistryKey& classes, const std::string& path, bool (*keep)(const RegistryKey&)) {
  RegistryKey key;
  Win32Error error = classes.open(path, kKeyAllAccess, key);
  if (error == kErrorFileNotFound) return kErrorSuccess;
  if (error != kErrorSuccess) return error;
  if (keep(key)) return kErrorSuccess;
  // The handle was needed only for the check and is closed before its key is deleted.
  key.close();
  error = classes.delete_tree(path);
  return error == kErrorFileNotFound ? kErrorSuccess : error;
}

}  // namespace

HRESULT register_type_library(const TypeLibraryRegistration& library, bool per_user) {
  // This check comes before the classes are opened, so a refused library changes nothing.
  if (library.file.empty()) return E_INVALIDARG;
  RegistryKey classes;
  if (open_classes(per_user, classes) != kErrorSuccess) return TYPE_E_REGISTRYACCESS;
  const std::string version = version_key(library);
  const std::string help_dir = library.help_dir.empty() ? folder_of(library.file) : library.help_dir;
  // The key for the file comes last, after the version's own keys. Its path ends in the lcid and
  // system, so registering another system of the same version adds a key beside the existing one
  // and rewrites the shared three.
  const struct {
    std::string path;
    std::string value;
  } keys[] = {
      {version, library.help_string},
      {version + "\\FLAGS", std::to_string(library.flags)},
      {version + "\\HELPDIR", help_dir},
      {version + "\\" + hex(library.lcid) + "\\" + system_name(library.system), library.file},
  };
  for (const auto& entry : keys) {
    RegistryKey key;
    if (classes.create(entry.path, kKeyAllAccess, key) != kErrorSuccess ||
        key.set_string("", entry.value) != kErrorSuccess) {
      return TYPE_E_REGISTRYACCESS;
    }
  }
  return S_OK;
}

HRESULT unregister_type_library(const TypeLibraryRegistration& library, bool per_user) {
  RegistryKey classes;
  if (open_classes(per_user, classes) != kErrorSuccess) return TYPE_E_REGISTRYACCESS;
  const std::string version = version_key(library);
  const std::string lcid = version + "\\" + hex(library.lcid);
  Win32Error error = classes.delete_key(lcid + "\\" + system_name(library.system));
  // A missing file key is not an error, and the loop below still runs to tidy up parents that hold
  // nothing.
  if (error != kErrorSuccess && error != kErrorFileNotFound) return TYPE_E_REGISTRYACCESS;
  // The order matters, because each check looks at what the step before left. With only win64
  // under 1.0, the lcid key "0" is now empty and goes, the version then has just FLAGS and HELPDIR
  // and goes, and the LIBID goes if no other version remains. The version needs names_a_file
  // because those two subkeys would make has_subkeys true.
  for (const auto& [path, keep] : {std::pair{lcid, &has_subkeys}, std::pair{version, &names_a_file},
                                   std::pair{"TypeLib\\" + to_string(library.libid), &has_subkeys}}) {
    if (delete_unless(classes, path, keep) != kErrorSuccess) return TYPE_E_REGISTRYACCESS;
  }
  return S_OK;
}

std::optional<std::string> registered_type_library_file(const GUID& libid, std::uint16_t major_version,
                                                        std::uint16_t minor_version, std::uint32_t lcid,
                                                        TypeLibrarySystem system) {
  // Filled in only as far as version_key reads it; the lcid and system go into the path directly.
  TypeLibraryRegistration library;
  library.libid = libid;
  library.major_version = major_version;
  library.minor_version = minor_version;
  const std::string path = version_key(library) + "\\" + hex(lcid) + "\\" + system_name(system);
  RegistryKey key;
  std::string file;
  // A key whose default value is empty names no file and is treated like a missing registration.
  if (RegistryKey::predefined(RootKey::ClassesRoot).open(path, kKeyRead, key) != kErrorSuccess ||
      key.get_string("", file) != kErrorSuccess || file.empty()) {
    return std::nullopt;
  }
  return file;
}

}  // namespace platform
