// A package written under a name of its own and renamed into place.
#include "tools/package_maker/package_file.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/process/unique_fd.h"

namespace package_maker {

namespace {

namespace fs = std::filesystem;

// The maker's own file, removed unless it was put in place.
class OwnFile {
 public:
  explicit OwnFile(const fs::path& beside)
      : path_((beside.parent_path() / ("." + beside.filename().string() + ".XXXXXX")).string()) {
    fd_.reset(::mkstemp(path_.data()));
    if (!fd_.valid()) throw std::runtime_error("cannot make a file beside " + beside.string() + ": " + std::strerror(errno));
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
