// Where a machine root's named objects live: a folder of /dev/shm that only
// the root's owner can open, under a random name the root records in its
// run/ folder. Another user can list /dev/shm, but cannot make a name inside
// it, so no name a program needs can be taken first; a folder name taken
// before the folder was made is passed over for a new one.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <variant>

#include "platform/base/win_error.h"
#include "platform/machine/machine_root.h"
#include "platform/process/unique_fd.h"
#include "platform/sync/object_name.h"

namespace platform::sync_detail {

inline constexpr const char* kSharedMemory = "/dev/shm";
// In run/: the folder's name.
inline constexpr const char* kFolderRecord = "objects.folder";
// In the folder: the root it belongs to, for sweeps that find it.
inline constexpr const char* kFolderRootFile = "root";

struct ObjectFolder {
  std::string name;  // "dune9x.<root id>.<random>"
  UniqueFd fd;       // the folder, opened and checked
  std::string path() const { return std::string(kSharedMemory) + "/" + name; }
};

// Objects of a root are made by its own user (or the root's owner, or the
// superuser on their behalf).
bool trusted_owner(uid_t owner, const MachineRoot& root);

// /dev/shm, opened by the one folder opener; invalid with errno set.
UniqueFd open_shared_memory_folder();

// The root's folder, `run` being its run/ folder, under the root's object
// lock. With `create`, a missing folder is made, and a recorded name that
// is anything but a folder of the machine's users is passed over for a new
// one; without, kErrorFileNotFound when there is none (no object of the root
// can exist). kErrorDiskFull when /dev/shm has no room for it.
std::variant<ObjectFolder, Win32Error> open_object_folder(const MachineRoot& root, int run, bool create);

// The folder name `root` records, read only (nothing made, no lock).
std::optional<std::string> recorded_object_folder(const MachineRoot& root);

// That folder, opened when it is one of the machine's users (nothing made).
UniqueFd open_recorded_object_folder(const MachineRoot& root);

// Where the object `name` of `root` is (or would be) in /dev/shm.
std::optional<std::string> object_path_for(const MachineRoot& root, const ObjectName& name);

}  // namespace platform::sync_detail
