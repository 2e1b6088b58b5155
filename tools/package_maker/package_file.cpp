// A package written under a name of its own and renamed into place.
#include "tools/package_maker/package_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/files/folder_entries.h"
#include "platform/files/placed_file.h"
#include "platform/process/unique_fd.h"

namespace package_maker {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTemplateLength = 6;  // mkstemp's XXXXXX
// What SQLite keeps beside a database it writes.
constexpr const char* kCompanions[] = {"-journal", "-wal", "-shm"};

// The file `name` (".DUNE9X.msi.XXXXXX") of a maker that was killed, with
// its database's companions: one no live maker holds locked.
void remove_if_dead(int folder, const std::string& name) {
  struct stat info;
  const bool there = ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  if (there && !platform::remove_if_no_writer_holds(folder, name)) return;
  for (const char* companion : kCompanions) ::unlinkat(folder, (name + companion).c_str(), 0);
}

// The files killed makers of `package` left beside it.
void remove_dead_files(const fs::path& package) {
  const std::string prefix = "." + package.filename().string() + ".";
  const platform::UniqueFd folder(::open(package.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return;
  std::set<std::string> names;
  const auto beside = [&prefix](std::string_view entry) { return entry.starts_with(prefix); };
  for (std::string name : platform::folder_entries(folder.get(), beside)) {
    for (const char* companion : kCompanions) {
      if (name.ends_with(companion)) name.resize(name.size() - std::strlen(companion));
    }
    if (name.size() == prefix.size() + kTemplateLength) names.insert(name);
  }
  for (const std::string& name : names) remove_if_dead(folder.get(), name);
}

// The maker's own file, removed unless it was put in place; locked while
// the maker lives, so a maker that follows knows it from a killed one's.
class OwnFile {
 public:
  explicit OwnFile(const fs::path& beside) {
    remove_dead_files(beside);
    for (int attempt = 0; attempt < 3 && !fd_.valid(); ++attempt) {
      path_ = (beside.parent_path() / ("." + beside.filename().string() + ".XXXXXX")).string();
      fd_.reset(::mkstemp(path_.data()));
      if (!fd_.valid()) throw std::runtime_error("cannot make a file beside " + beside.string() + ": " + std::strerror(errno));
      // A maker sweeping at this moment may have taken it for a dead one's.
      const platform::UniqueFd folder(::open(beside.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0 || !folder.valid() ||
          !platform::still_named(folder.get(), fs::path(path_).filename().string(), fd_.get())) {
        fd_.reset();
      }
    }
    if (!fd_.valid()) throw std::runtime_error("cannot make a file of its own beside " + beside.string());
    // Readable as any file the user makes, not only by the maker.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_.get(), 0666 & ~mask);
  }
  ~OwnFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  OwnFile(const OwnFile&) = delete;
  OwnFile& operator=(const OwnFile&) = delete;

  fs::path path() const { return path_; }
  // Its bytes on the disk, then the file under `name`.
  void put_in_place(const fs::path& name) {
    if (::fsync(fd_.get()) != 0 || ::rename(path_.c_str(), name.c_str()) != 0)
      throw std::runtime_error("cannot put the package in place at " + name.string() + ": " + std::strerror(errno));
    path_.clear();
  }

 private:
  std::string path_;
  platform::UniqueFd fd_;
};

}  // namespace

void make_package(const fs::path& out, const PackageSources& sources) {
  OwnFile own(out);
  const PackageRows rows = write_package_database(own.path(), sources);
  check_package_database(own.path(), rows);
  own.put_in_place(out);
}

}  // namespace package_maker
