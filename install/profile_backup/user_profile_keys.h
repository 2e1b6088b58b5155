// The button application's per-user keys below HKEY_USERS across an upgrade:
// copied into "Software\Kestrelon Upgrade" and back, backup keys deleted, and
// a scanner's entries removed with the model.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/registry/registry_key.h"

namespace profiles {

inline constexpr const char* kButtonAppKey = "Software\\Kestrelon\\Jumplink 4.0";
inline constexpr const char* kUpgradeKey = "Software\\Kestrelon Upgrade";
inline constexpr const char* kScannerBackupKey = "Kestrelon Scanner Backup";
inline constexpr const char* kBackupKey = "Kestrelon Backup";

// Calls `perUser` with the name of every subkey of HKEY_USERS.
void ForEachUser(const std::function<void(const std::string&)>& perUser);

// Copies every value and subkey of `source` into `destination`, overwriting
// values of the same name and deleting nothing. Success only when all of it
// arrived.
platform::Win32Error CopyRegistryTree(const platform::RegistryKey& destination, const platform::RegistryKey& source);

// For one user: copies <user>\<from> into <user>\<to> (created when missing)
// when <from> exists. ERROR_FILE_NOT_FOUND when there is nothing to copy.
platform::Win32Error CopyUserKey(const std::string& user, std::string_view from, std::string_view to);

// Every user's button-application key into "Kestrelon Upgrade".
void CopyProfilesToUpgradeKey();
// Every user's "Kestrelon Upgrade" back into the button-application key.
void CopyProfilesFromUpgradeKey();
// As CopyProfilesFromUpgradeKey, then each user's "Kestrelon Upgrade" deleted,
// but only where the copy back succeeded: a failed copy keeps the profiles.
void RestoreProfilesFromUpgradeKey();
// Deletes every user's "Kestrelon Scanner Backup".
void DeleteScannerBackupKeys();

using RegistryLog = void (*)(const char* format, ...);

// Deletes the subkeys of `key` (at `path` below HKEY_USERS) whose names
// contain `text`; true when `path` has an "EventProfiles" subkey and an
// entry was kept.
bool RemoveRegistryEntriesInKey(const platform::RegistryKey& key, const std::string& path, std::string_view text,
                                RegistryLog log = nullptr);

// Removes a scanner's entries, named after its device description, from
// every user's button-application key; that key itself goes only when
// nothing is left in it. A user's own "Software\<description>" key goes too.
void RemoveButtonAppEntries(std::string_view description, RegistryLog log = nullptr);

}  // namespace profiles
