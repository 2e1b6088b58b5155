// Use counts of shared files: a REG_DWORD per file name under HKLM
// "SOFTWARE\Kestrelon\CommonFiles\32" or "\64" holding how many installed
// models use the file. Beside each count, "<key>\Models\<model>" records
// which models hold one, so a repeated install (a repair) counts its model
// once and an uninstall releases only what its model counted.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry/registry_types.h"

namespace installer {

struct UseCountKey {
  std::string path;           // below HKLM
  platform::RegSam view = 0;  // a kKeyWow64_* flag, or 0 for the tool's default view
};

inline constexpr const char* kCommonFiles32Key = "SOFTWARE\\Kestrelon\\CommonFiles\\32";
inline constexpr const char* kCommonFiles64Key = "SOFTWARE\\Kestrelon\\CommonFiles\\64";

// The use-count type of a listed file by its CSIDL: 43 (common program
// files) 2 on 64-bit Windows and 1 on 32-bit; 44 (its x86 form) 1 or 0;
// anything else 0 (no count).
int UseCountType(int csidl, bool is64_windows);
// Type 1: the "32" key in the 32-bit view; type 2: the "64" key in the
// default view.
UseCountKey UseCountKeyOfType(int use_count_type);

enum class UseAdded {
  Counted,         // the count went up for this model
  AlreadyCounted,  // this model already holds a count: nothing changed
  Failed,          // the key could not be opened or written
};

// Counts `model`'s use of `file_name`: a missing value (or one of another
// type) becomes 1, a REG_DWORD goes up by one.
UseAdded AddFileUse(const UseCountKey& key, std::string_view file_name, std::string_view model);

// Gives back `model`'s use. True when the file is to be removed: the count
// ran out (a stored 1, 0 or negative number is written back as 0). False
// when other models still use it (decremented), or when this model holds no
// count or the value is missing or not a REG_DWORD (nothing written).
bool ReleaseFileUse(const UseCountKey& key, std::string_view file_name, std::string_view model);

// Whether `model` holds a counted use of `file_name`.
bool HoldsFileUse(const UseCountKey& key, std::string_view file_name, std::string_view model);

// The stored count; -1 when the value is missing or not a REG_DWORD.
long long ReadUseCount(const UseCountKey& key, std::string_view file_name);

}  // namespace installer
