// Placing built files and their records.
#include "tools/main_job/placed_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/files/placed_file.h"
#include "platform/registry/registry_key.h"

namespace mainjob {

namespace {

// The front end's own key, apart from anything the package installs.
constexpr const char* kRecordKey = "SOFTWARE\\dune9x-scan\\Placed";

std::string Identity(const struct stat& info) {
  char text[128];
  std::snprintf(text, sizeof text, "%llu:%llu %lld %lld.%09ld", static_cast<unsigned long long>(info.st_dev),
                static_cast<unsigned long long>(info.st_ino), static_cast<long long>(info.st_size),
                static_cast<long long>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec);
  return text;
}

// What the record says of the copy at `target`: the built file's identity
// and the copy's, one line each.
std::string Recorded(const std::filesystem::path& target) {
  return platform::read_string_or(platform::RootKey::LocalMachine, kRecordKey, target.string(), "");
}

}  // namespace

std::string FileIdentity(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return Identity(info);
}

void PlaceCopy(const std::filesystem::path& built, const std::filesystem::path& target) {
  const std::string from = FileIdentity(built);
  if (!from.empty()) {
    const std::string placed = FileIdentity(target);
    if (!placed.empty() && Recorded(target) == from + "\n" + placed) return;
  }
  std::error_code error;
  const platform::UniqueFd folder = platform::open_folder_for_placing(target.parent_path(), error);
  struct stat copy {};
  bool known = false;
  if (!error) {
    platform::StagedFile staged = platform::StagedFile::begin(folder.get(), target.filename().string(), 0600, error);
    if (!error) error = staged.copy_from(built);
    // The copy's own identity, taken before it is renamed: whatever is
    // renamed over it later is another file and is not taken for it.
    known = !error && ::fstat(staged.fd(), &copy) == 0;
    if (!error) error = staged.put_in_place();
  }
  if (error) throw std::filesystem::filesystem_error("cannot place the file", built, target, error);
  // Unrecorded, the next job copies again.
  platform::RegistryKey key;
  if (known && !from.empty() && from == FileIdentity(built) &&
      platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
              .create(kRecordKey, platform::kKeyAllAccess, key) == platform::kErrorSuccess) {
    key.set_string(target.string(), from + "\n" + Identity(copy));
  }
}

}  // namespace mainjob
