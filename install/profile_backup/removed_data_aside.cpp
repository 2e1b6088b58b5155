// A model's removed data kept aside for an uninstall's rollback.
#include "install/profile_backup/removed_data_aside.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "install/profile_backup/guarded_files.h"
#include "install/profile_backup/profile_places.h"
#include "install/profile_backup/user_profile_keys.h"
#include "platform/files/ini_file.h"
#include "platform/files/path_mapping.h"
#include "platform/files/placed_file.h"
#include "platform/registry/registry_key.h"
#include "platform/security/file_security.h"

namespace profiles {

namespace {

namespace fs = std::filesystem;
using platform::RegistryKey;
using platform::RootKey;

// Only the installation writes here: users' settings are kept from other users.
constexpr const char* kAsideFolder = "C:\\ProgramData\\Kestrelon Uninstall Rollback";
// Keeps copies of one model's settings, files in the folder above and registry data under this
// key, and copies them back on request. The key lives in the 64-bit view and holds
// "Users\<user>\<key>" for the users' keys and "Machine32\<model>" and "Machine64\<model>" for the
// machine's. KeepRemovedDataAside must run before KeepFilesSecurityAside, because it starts by
// dropping whatever was kept. PutRemovedDataBack ends with the same drop.
constexpr const char* kAsideKey = "SOFTWARE\\Kestrelon Uninstall Rollback";
// Serves both as the start of the users' key names to keep and as the full name of the machine key
// above the models.
constexpr const char* kMakerPrefix = "Kestrelon";

// The view flag selects the 32-bit or the 64-bit tree behind the same "SOFTWARE" path.
RegistryKey Machine(platform::RegSam view) {
  RegistryKey software;
  RegistryKey::predefined(RootKey::LocalMachine).open("SOFTWARE", platform::kKeyAllAccess | view, software);
  return software;
}

// The names are subkeys of the kept key; keeping and putting back both go through this table, so
// each view returns to where it came from.
constexpr std::pair<const char*, platform::RegSam> kViews[] = {{"Machine32", platform::kKeyWow64_32Key},
                                                               {"Machine64", platform::kKeyWow64_64Key}};

// The missing folders above `path`, made as the machine makes folders.
void MakeParents(const fs::path& path) {
  std::vector<fs::path> missing;
  std::error_code error;
  // symlink_status makes a dangling link count as existing, so no folder is attempted in its
  // place.
  for (fs::path at = path.parent_path(); !at.empty() && !fs::exists(fs::symlink_status(at, error));
       at = at.parent_path()) {
    // The walk goes upward but mkdir makes one level at a time, so the outermost folder has to be
    // first: with only /a present, /a/b/c/f gives /a/b, then /a/b/c.
    missing.insert(missing.begin(), at);
    // The root is its own parent; without this the loop could not end there.
    if (at == at.parent_path()) break;
  }
  for (const fs::path& folder : missing) ::mkdir(folder.c_str(), platform::kHostDirectoryMode);
}

// Copies a tree of folders and files (links left out), over what is there;
// each folder it makes gets the mode of the one it copies. Each file is put
// in place by the platform's one writer: a link standing in the copy's
// place is replaced, never written through.
void CopyFolder(const fs::path& from, const fs::path& to) {
  std::error_code error;
  // An empty path is one MapWithoutLinks refused. A missing source is the ordinary case of a user
  // without this model, and nothing is created for it.
  if (from.empty() || to.empty() || !fs::is_directory(fs::symlink_status(from, error))) return;
  MakeParents(to);
  fs::create_directory(to, from, error);
  for (fs::recursive_directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
    const fs::file_status status = it->symlink_status(error);
    // The path below the source is repeated below the target: from/x/y.ini goes to to/x/y.ini.
    const fs::path copy = to / fs::relative(it->path(), from);
    if (fs::is_directory(status)) {
      if (!fs::is_directory(fs::symlink_status(copy, error))) fs::create_directory(copy, it->path(), error);
      // A folder of the copy's that is a link is not gone into.
      if (fs::is_symlink(fs::symlink_status(copy, error))) it.disable_recursion_pending();
    } else if (fs::is_regular_file(status)) {
      platform::place_copy_of(it->path(), copy);
    }
    // An entry that could not be copied does not stop the walk; only a failed step of the iterator
    // does.
    error.clear();
  }
}

void CopyFile(const fs::path& from, const fs::path& to) {
  std::error_code error;
  // A missing source leaves the target as it is, so putting back without a kept copy does not
  // disturb an existing file.
  if (from.empty() || to.empty() || !fs::is_regular_file(fs::symlink_status(from, error))) return;
  MakeParents(to);
  platform::place_copy_of(from, to);
}

// The path has no model name in it, so the folder can hold only one model's data at a time.
std::string AsideUserFolder(const std::string& user) { return std::string(kAsideFolder) + "\\TWAIN\\" + user; }
std::string AsideHWProps() { return std::string(kAsideFolder) + "\\HWProps.ini"; }
std::string AsideSecurity() { return std::string(kAsideFolder) + "\\Security.ini"; }

// "sid:mask,sid:mask," or "none" for a file without an access list.
std::string EncodeAccess(const std::optional<std::vector<platform::AccessEntry>>& dacl) {
  // No list and an empty list must stay apart: in Windows the first admits everyone, the second no
  // one.
  if (!dacl) return "none";
  std::string text;
  for (const platform::AccessEntry& entry : *dacl) text += entry.sid + ":" + std::to_string(entry.mask) + ",";
  return text;
}

std::optional<std::vector<platform::AccessEntry>> DecodeAccess(const std::string& text) {
  if (text == "none") return std::nullopt;
  std::vector<platform::AccessEntry> dacl;
  for (std::size_t at = 0; at < text.size();) {
    // "S-1-5-18:5," has its comma at 10, giving one entry with mask 5; the next start, 11, is the
    // end of the text.
    std::size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(at, end - at);
    const std::size_t colon = entry.rfind(':');
    // A piece without a colon, or with nothing before it, is skipped and the rest is still read.
    if (colon != std::string::npos && colon > 0) {
      dacl.push_back({entry.substr(0, colon),
                      static_cast<std::uint32_t>(std::strtoul(entry.c_str() + colon + 1, nullptr, 10))});
    }
    at = end + 1;
  }
  return dacl;
}

void PutFilesSecurityBack() {
  const platform::IniFile record(AsideSecurity());
  // The same number is the key in all three sections. Files is written last, so a number found
  // here already has its owner and access list.
  for (const std::string& key : record.key_names("Files")) {
    const std::string file = record.get_string("Files", key, "");
    platform::FileSecurity security;
    security.owner = record.get_string("Owner", key, "");
    security.dacl = DecodeAccess(record.get_string("Access", key, "none"));
    // A file that did not come back stays away; a malformed record is refused by the setter.
    if (!file.empty() && !security.owner.empty()) platform::restore_file_security(file, security);
  }
}

}  // namespace

void KeepRemovedDataAside(std::string_view halModel, std::string_view description) {
  // Runs before the model name is checked, so even a refused call clears what an earlier one kept.
  DropRemovedDataAside();
  // The private folder has to exist before the first copy; otherwise MakeParents would create it
  // with the ordinary folder mode.
  if (!IsModelShortName(halModel) || EnsurePrivateFolder(kAsideFolder) != platform::kErrorSuccess) return;
  if (const std::optional<UserFolders> folders = FindUserFolders()) {
    for (const std::string& user : ListUserFolders(*folders)) {
      // If either path is refused because of a link, CopyFolder gets an empty path and passes over
      // this user.
      CopyFolder(MapWithoutLinks(TwainSettingsFolder(*folders, user, halModel)), MapWithoutLinks(AsideUserFolder(user)));
    }
  }
  CopyFile(MapWithoutLinks(ModelHWPropsPath(halModel)), MapWithoutLinks(AsideHWProps()));

  RegistryKey aside;
  if (RegistryKey::predefined(RootKey::LocalMachine)
          .create(kAsideKey, platform::kKeyAllAccess | platform::kKeyWow64_64Key, aside) != platform::kErrorSuccess) {
    // The files copied so far remain; just the registry part is given up.
    return;
  }
  ForEachUser([&](const std::string& user) {
    RegistryKey software;
    if (RegistryKey::predefined(RootKey::Users).open(user + "\\Software", platform::kKeyRead, software) !=
        platform::kErrorSuccess) {
      return;
    }
    std::string name;
    for (std::uint32_t i = 0; software.enum_key(i, name) == platform::kErrorSuccess; ++i) {
      // The test for an empty description is needed because find("") matches at 0 in any name,
      // which would copy every software key of the user.
      const bool ours = name.starts_with(kMakerPrefix) || (!description.empty() && name.find(description) != std::string::npos);
      RegistryKey from, to;
      // The source is opened first, so a key that cannot be read leaves no empty copy behind.
      if (ours && software.open(name, platform::kKeyRead, from) == platform::kErrorSuccess &&
          aside.create("Users\\" + user + "\\" + name, platform::kKeyAllAccess, to) == platform::kErrorSuccess) {
        CopyRegistryTree(to, from);
      }
    }
  });
  for (const auto& [name, view] : kViews) {
    RegistryKey from, to;
    if (Machine(view).open(std::string(kMakerPrefix) + "\\" + std::string(halModel), platform::kKeyRead, from) ==
            platform::kErrorSuccess &&
        aside.create(std::string(name) + "\\" + std::string(halModel), platform::kKeyAllAccess, to) ==
            platform::kErrorSuccess) {
      CopyRegistryTree(to, from);
    }
  }
}

void KeepFilesSecurityAside(const std::vector<std::string>& files) {
  platform::IniFile record(AsideSecurity());
  int kept = 0;
  for (const std::string& file : files) {
    platform::FileSecurity security;
    if (platform::get_file_security(file, security) != platform::kErrorSuccess) continue;
    // Counts only files whose security could be read: if the second of three fails, the others get
    // keys 0 and 1.
    const std::string key = std::to_string(kept++);
    // The path last: an entry counts only once it is whole.
    if (record.write_string("Owner", key, security.owner) != platform::kErrorSuccess ||
        record.write_string("Access", key, EncodeAccess(security.dacl)) != platform::kErrorSuccess) {
      // Entries already completed stay usable; this one has no Files line, so putting back never
      // sees it.
      return;
    }
    record.write_string("Files", key, file);
  }
}

void PutRemovedDataBack(std::string_view halModel) {
  if (!IsModelShortName(halModel)) return;
  // Covers the files listed in Security.ini, not the copies made below, so those files must be
  // back in place before this call.
  PutFilesSecurityBack();
  if (const std::optional<UserFolders> folders = FindUserFolders()) {
    // The users come from the folders present now; a kept folder whose user has no profile folder
    // any more is not copied.
    for (const std::string& user : ListUserFolders(*folders)) {
      // Copies over what is there: files of the same name are replaced, others in the folder stay.
      CopyFolder(MapWithoutLinks(AsideUserFolder(user)), MapWithoutLinks(TwainSettingsFolder(*folders, user, halModel)));
    }
  }
  CopyFile(MapWithoutLinks(AsideHWProps()), MapWithoutLinks(ModelHWPropsPath(halModel)));

  RegistryKey aside;
  if (RegistryKey::predefined(RootKey::LocalMachine)
          .open(kAsideKey, platform::kKeyRead | platform::kKeyWow64_64Key, aside) == platform::kErrorSuccess) {
    RegistryKey users;
    if (aside.open("Users", platform::kKeyRead, users) == platform::kErrorSuccess) {
      std::string user;
      // Unlike the folders above, the users come from the kept key itself, so just those with
      // something kept are visited.
      for (std::uint32_t i = 0; users.enum_key(i, user) == platform::kErrorSuccess; ++i) {
        RegistryKey kept;
        if (users.open(user, platform::kKeyRead, kept) != platform::kErrorSuccess) continue;
        std::string name;
        for (std::uint32_t j = 0; kept.enum_key(j, name) == platform::kErrorSuccess; ++j) {
          RegistryKey from, to;
          if (kept.open(name, platform::kKeyRead, from) == platform::kErrorSuccess &&
              RegistryKey::predefined(RootKey::Users)
                      .create(user + "\\Software\\" + name, platform::kKeyAllAccess, to) == platform::kErrorSuccess) {
            CopyRegistryTree(to, from);
          }
        }
      }
    }
    for (const auto& [name, view] : kViews) {
      RegistryKey from, to;
      if (aside.open(std::string(name) + "\\" + std::string(halModel), platform::kKeyRead, from) ==
              platform::kErrorSuccess &&
          Machine(view).create(std::string(kMakerPrefix) + "\\" + std::string(halModel), platform::kKeyAllAccess, to) ==
              platform::kErrorSuccess) {
        CopyRegistryTree(to, from);
      }
    }
  }
  // Runs whatever became of the copies above, so the kept data can be put back only once.
  DropRemovedDataAside();
}

void DropRemovedDataAside() {
  // Finding nothing is normal, as each keep starts with this call; results are ignored and the
  // registry part runs either way.
  DeleteTree(kAsideFolder);
  RegistryKey software;
  if (RegistryKey::predefined(RootKey::LocalMachine)
          .open("SOFTWARE", platform::kKeyAllAccess | platform::kKeyWow64_64Key, software) == platform::kErrorSuccess) {
    // Has to match the last part of kAsideKey; if the two differ, old registry copies survive into
    // the next keep.
    software.delete_tree("Kestrelon Uninstall Rollback");
  }
}

}  // namespace profiles
