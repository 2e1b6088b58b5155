// The registration of type libraries, as the system's RegisterTypeLib and
// UnRegisterTypeLib keep it: HKCR\TypeLib\{LIBID}\<major>.<minor> (hex)
// with the library's help string, FLAGS and HELPDIR, and the file that
// carries the library under <lcid>\win32 or <lcid>\win64 (lcid in hex).
// Per-user registration keeps the same keys under HKCU\Software\Classes.
// Interfaces are not registered here: those of this machine's libraries are
// served by their own proxies (platform/com/remote).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace platform {

// SYSKIND: the key the library's file is registered under.
enum class TypeLibrarySystem { kWin32, kWin64 };

struct TypeLibraryRegistration {
  GUID libid{};
  std::uint16_t major_version = 1;
  std::uint16_t minor_version = 0;
  std::uint32_t lcid = 0;
  TypeLibrarySystem system = TypeLibrarySystem::kWin32;
  std::string help_string;  // the library's own, e.g. "DUNE9XMonitor 1.0 Type Library"
  std::string file;         // Windows path of the file (a module carries it as TYPELIB 1)
  std::string help_dir;     // empty: the file's folder
  std::uint32_t flags = 0;  // LIBFLAGS
};

// Writes the version's keys (its file for other lcids and systems stays);
// TYPE_E_REGISTRYACCESS when they cannot be written, E_INVALIDARG for an
// empty file.
HRESULT register_type_library(const TypeLibraryRegistration& library, bool per_user = false);

// Removes the file's key for the library's lcid and system; the version's
// key goes once it names no file, the LIBID's once it has no version.
// Nothing registered is no failure; TYPE_E_REGISTRYACCESS when a key
// cannot be removed.
HRESULT unregister_type_library(const TypeLibraryRegistration& library, bool per_user = false);

// QueryPathOfRegTypeLib: the registered file of that version, lcid and
// system, or nullopt.
std::optional<std::string> registered_type_library_file(const GUID& libid, std::uint16_t major_version,
                                                        std::uint16_t minor_version, std::uint32_t lcid,
                                                        TypeLibrarySystem system);

}  // namespace platform
