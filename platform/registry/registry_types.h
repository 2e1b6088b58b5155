// Registry value types, access rights, predefined roots and limits, with
// Windows' numbering so callers compare against the values they know.
#pragma once

#include <cstdint>

#include "platform/base/win_error.h"

namespace platform {

// Value types. Any number may be stored through the raw path; these are the
// ones with typed accessors.
using RegType = std::uint32_t;
inline constexpr RegType kRegNone = 0;
inline constexpr RegType kRegSz = 1;
inline constexpr RegType kRegExpandSz = 2;
inline constexpr RegType kRegBinary = 3;
inline constexpr RegType kRegDword = 4;
inline constexpr RegType kRegMultiSz = 7;
inline constexpr RegType kRegQword = 11;

// Access rights of a key handle (REGSAM).
using RegSam = std::uint32_t;
inline constexpr RegSam kKeyQueryValue = 0x0001;
inline constexpr RegSam kKeySetValue = 0x0002;
inline constexpr RegSam kKeyCreateSubKey = 0x0004;
inline constexpr RegSam kKeyEnumerateSubKeys = 0x0008;
inline constexpr RegSam kKeyNotify = 0x0010;
inline constexpr RegSam kKeyCreateLink = 0x0020;
inline constexpr RegSam kKeyWow64_64Key = 0x0100;
inline constexpr RegSam kKeyWow64_32Key = 0x0200;
inline constexpr RegSam kDelete = 0x00010000;
inline constexpr RegSam kReadControl = 0x00020000;
inline constexpr RegSam kWriteDac = 0x00040000;
inline constexpr RegSam kWriteOwner = 0x00080000;
inline constexpr RegSam kKeyRead = kReadControl | kKeyQueryValue | kKeyEnumerateSubKeys | kKeyNotify;  // 0x20019
inline constexpr RegSam kKeyWrite = kReadControl | kKeySetValue | kKeyCreateSubKey;                     // 0x20006
inline constexpr RegSam kKeyAllAccess = 0xF003F;
inline constexpr RegSam kMaximumAllowed = 0x02000000;
inline constexpr RegSam kGenericAll = 0x10000000;
inline constexpr RegSam kGenericExecute = 0x20000000;
inline constexpr RegSam kGenericWrite = 0x40000000;
inline constexpr RegSam kGenericRead = 0x80000000;

// What RegCreateKeyEx reports through lpdwDisposition.
enum class KeyDisposition : std::uint32_t { CreatedNewKey = 1, OpenedExistingKey = 2 };

// The predefined root keys. HKCU is HKU\<current user's SID>; HKCR is the
// merged view of HKLM\SOFTWARE\Classes and HKCU\Software\Classes.
enum class RootKey { ClassesRoot, CurrentUser, LocalMachine, Users };

// Limits. Names are measured in UTF-16 code units, as Windows counts them.
inline constexpr std::uint32_t kMaxKeyNameChars = 255;
inline constexpr std::uint32_t kMaxValueNameChars = 16383;
inline constexpr std::uint32_t kMaxValueBytes = 1024 * 1024;  // ours; Windows advises far less
inline constexpr std::uint32_t kMaxKeyDepth = 512;

// No limit on a name buffer (for enum_key / enum_value).
inline constexpr std::uint32_t kUnlimitedChars = 0xFFFFFFFF;

// Registry-specific Windows errors (the common ones are in win_error.h).
inline constexpr Win32Error kErrorRegistryCorrupt = 1015;
inline constexpr Win32Error kErrorRegistryIoFailed = 1016;
inline constexpr Win32Error kErrorUnsupportedType = 1630;

}  // namespace platform
