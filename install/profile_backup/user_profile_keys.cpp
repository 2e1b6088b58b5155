// Per-user keys of the button application across an upgrade.
#include "install/profile_backup/user_profile_keys.h"

#include <vector>

namespace profiles {

namespace {

using platform::RegistryKey;
using platform::Win32Error;

// What a copy opens and creates keys with.
constexpr platform::RegSam kCopyAccess = platform::kKeyRead | platform::kKeyCreateSubKey | platform::kKeySetValue;
constexpr std::uint32_t kUserNameChars = 1024;

// Paths opened through this root begin with a user's subkey name, so they can reach users other
// than the one running the program.
RegistryKey Users() { return RegistryKey::predefined(platform::RootKey::Users); }

// Deletes <user>\Software\<name> with its tree; a missing key is fine.
void DeleteUserSoftwareKey(const std::string& user, std::string_view name) {
  RegistryKey software;
  if (Users().open(user + "\\Software", platform::kKeyAllAccess, software) != platform::kErrorSuccess) return;
  software.delete_tree(name);
}

}  // namespace

// Runs the callback once for each collected name. Returning early from the callback ends only that
// user's work, and the walk goes on with the next.
void ForEachUser(const std::function<void(const std::string&)>& perUser) {
  // Collect first: a callback that adds or removes keys must not shift the walk.
  std::vector<std::string> users;
  const RegistryKey root = Users();
  std::string name;
  for (std::uint32_t index = 0; root.enum_key(index, name, kUserNameChars) == platform::kErrorSuccess; ++index) {
    users.push_back(name);
  }
  for (const std::string& user : users) perUser(user);
}

// Copies the values of this level, then calls itself for each subkey. A failure doesn't stop the
// copy: the rest is still tried, and the last error seen is what comes back.
Win32Error CopyRegistryTree(const RegistryKey& destination, const RegistryKey& source) {
  Win32Error result = platform::kErrorSuccess;
  platform::RegistryValue value;
  for (std::uint32_t index = 0; source.enum_value(index, value) == platform::kErrorSuccess; ++index) {
    const Win32Error written = destination.set_value(value.name, value.type, value.data);
    // Only failures are stored, so a later success can't hide an earlier one: write results of 0,
    // 5 and 0 return 5.
    if (written != platform::kErrorSuccess) result = written;
  }
  std::vector<std::string> subkeys;
  std::string name;
  for (std::uint32_t index = 0; source.enum_key(index, name) == platform::kErrorSuccess; ++index) {
    subkeys.push_back(name);
  }
  for (const std::string& subkey : subkeys) {
    RegistryKey to;
    RegistryKey from;
    Win32Error step = destination.create(subkey, kCopyAccess, to);
    // Each step runs only if the one before succeeded, so a subkey that can't be created or opened
    // is skipped with its subtree while its siblings are still copied.
    if (step == platform::kErrorSuccess) step = source.open(subkey, kCopyAccess, from);
    if (step == platform::kErrorSuccess) step = CopyRegistryTree(to, from);
    if (step != platform::kErrorSuccess) result = step;
  }
  return result;
}

Win32Error CopyUserKey(const std::string& user, std::string_view from, std::string_view to) {
  RegistryKey source;
  // The source is opened before the destination is created, so a user without the source key gets
  // no empty destination key.
  const Win32Error opened = Users().open(user + "\\" + std::string(from), platform::kKeyRead, source);
  if (opened != platform::kErrorSuccess) return opened;
  RegistryKey destination;
  const Win32Error created = Users().create(user + "\\" + std::string(to), kCopyAccess, destination);
  if (created != platform::kErrorSuccess) return created;
  const Win32Error copied = CopyRegistryTree(destination, source);
  destination.flush();
  return copied;
}

void CopyProfilesToUpgradeKey() {
  ForEachUser([](const std::string& user) { CopyUserKey(user, kButtonAppKey, kUpgradeKey); });
}

void CopyProfilesFromUpgradeKey() {
  ForEachUser([](const std::string& user) { CopyUserKey(user, kUpgradeKey, kButtonAppKey); });
}

void RestoreProfilesFromUpgradeKey() {
  ForEachUser([](const std::string& user) {
    // Any error, even one value that couldn't be written, ends this user's turn before the delete,
    // as the upgrade key may then hold the only full copy.
    if (CopyUserKey(user, kUpgradeKey, kButtonAppKey) != platform::kErrorSuccess) return;
    DeleteUserSoftwareKey(user, "Kestrelon Upgrade");
  });
}

void DeleteScannerBackupKeys() {
  // kScannerBackupKey is a bare name, unlike kUpgradeKey, because DeleteUserSoftwareKey opens
  // Software itself and deletes relative to it.
  ForEachUser([](const std::string& user) { DeleteUserSoftwareKey(user, kScannerBackupKey); });
}

// Compares only the direct subkeys, case-sensitively and anywhere in the name. With the text "Scan
// 5", a subkey "Scan 5 #2" goes with its whole tree and "Scan 7" stays.
bool RemoveRegistryEntriesInKey(const RegistryKey& key, const std::string& path, std::string_view text,
                                RegistryLog log) {
  // Every string contains the empty string, so without this test an empty text would delete all
  // subkeys.
  if (text.empty()) return false;
  std::vector<std::string> subkeys;
  std::string name;
  for (std::uint32_t index = 0; key.enum_key(index, name) == platform::kErrorSuccess; ++index) {
    subkeys.push_back(name);
  }
  bool keptWithEventProfiles = false;
  for (const std::string& subkey : subkeys) {
    if (subkey.find(text) != std::string::npos) {
      if (log != nullptr) log("RemoveRegistryEntriesInKey '%s' '%.*s' '%s'", path.c_str(),
                              static_cast<int>(text.size()), text.data(), subkey.c_str());
      key.delete_tree(subkey);
      continue;
    }
    RegistryKey eventProfiles;
    // This looks below the path itself, not below the kept subkey, and is reached only for a
    // subkey that didn't match. If every subkey matches, the result stays false.
    if (Users().open(path + "\\EventProfiles", platform::kKeyRead, eventProfiles) == platform::kErrorSuccess) {
      keptWithEventProfiles = true;
    }
  }
  return keptWithEventProfiles;
}

void RemoveButtonAppEntries(std::string_view description, RegistryLog log) {
  // Also protects the part below Software, which the empty-text test in RemoveRegistryEntriesInKey
  // doesn't cover.
  if (description.empty()) return;
  ForEachUser([&](const std::string& user) {
    const std::string appPath = user + "\\" + kButtonAppKey;
    RegistryKey app;
    if (Users().open(appPath, platform::kKeyAllAccess, app) == platform::kErrorSuccess) {
      RemoveRegistryEntriesInKey(app, appPath, description, log);
      // Other scanners' entries and the application's own settings stay; the
      // key goes only once nothing at all is left in it.
      platform::RegistryKeyInfo info;
      // A failed query counts as not empty, so the key is kept.
      if (app.query_info(info) == platform::kErrorSuccess && info.subkeys == 0 && info.values == 0) {
        // The handle is closed before the key it refers to is deleted through its parent.
        app.close();
        RegistryKey kestrelon;
        if (Users().open(user + "\\Software\\Kestrelon", platform::kKeyAllAccess, kestrelon) ==
            platform::kErrorSuccess) {
          kestrelon.delete_tree("Jumplink 4.0");
        }
      }
    }
    // Below Software only the key named exactly after the scanner is its own;
    // other vendors' keys that merely contain the text are not.
    RegistryKey software;
    if (Users().open(user + "\\Software", platform::kKeyAllAccess, software) == platform::kErrorSuccess) {
      RegistryKey own;
      // A description with a separator would name a path, not a key.
      if (description.find('\\') == std::string_view::npos &&
          software.open(description, platform::kKeyRead, own) == platform::kErrorSuccess) {
        own.close();
        if (log != nullptr) log("RemoveRegistryEntriesInKey '%s' '%.*s' '%.*s'", (user + "\\Software").c_str(),
                                static_cast<int>(description.size()), description.data(),
                                static_cast<int>(description.size()), description.data());
        software.delete_tree(description);
      }
      // Reached whether or not the scanner had a key of its own, since this name doesn't depend on
      // the description.
      software.delete_tree(kBackupKey);
    }
  });
}

}  // namespace profiles
