// Status records and life locks of services.
#include "platform/service/service_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/base/little_endian.h"
#include "platform/files/placed_file.h"
#include "platform/process/process.h"
#include "platform/text/case_fold.h"

namespace platform {

namespace {

// Turns a service name into a set of file paths under the run directory and keeps two separate
// facts there: the last status as a fixed 32-byte record, and whether a process holds the alive
// lock. The folder has to exist before a lock or record can be created in it. A reader takes the
// record from one file and tests the lock on another, so a record left behind by a dead process
// can be told from a current one.
std::filesystem::path service_folder(const MachineRoot& root) { return root.run_dir() / "services"; }

// An open-file-description lock: it belongs to the descriptor, so a test in
// this process sees another descriptor's lock as held, and only the holder's
// death or close gives it back.
struct flock whole_file(short type) {
  // Zeroed l_start and l_len with SEEK_SET cover byte 0 to the end of the file, however long it
  // is, so an empty lock file works too. The zeroed l_pid matters as well: the F_OFD_ commands
  // fail with EINVAL when it is not 0.
  struct flock region {};
  region.l_type = type;
  region.l_whence = SEEK_SET;
  return region;
}

}  // namespace

void encode_service_status(const ServiceStatus& status, std::uint8_t (&bytes)[kServiceStatusBytes]) {
  // The order here is the record's layout: field i starts at byte 4 * i, so current_state lies at
  // 4 and process_id at 28. The decoder's list must keep the same order.
  const std::uint32_t fields[] = {status.service_type,     status.current_state,
                                  status.controls_accepted, status.win32_exit_code,
                                  status.service_specific_exit_code, status.check_point,
                                  status.wait_hint,        status.process_id};
  for (std::size_t i = 0; i < 8; ++i) put_le32(bytes + 4 * i, fields[i]);
}

ServiceStatus decode_service_status(const std::uint8_t (&bytes)[kServiceStatusBytes]) {
  ServiceStatus status;
  std::uint32_t* fields[] = {&status.service_type,     &status.current_state,
                             &status.controls_accepted, &status.win32_exit_code,
                             &status.service_specific_exit_code, &status.check_point,
                             &status.wait_hint,        &status.process_id};
  for (std::size_t i = 0; i < 8; ++i) *fields[i] = get_le32(bytes + 4 * i);
  return status;
}

ServicePaths service_paths(const MachineRoot& root, std::string_view name) {
  const std::filesystem::path folder = service_folder(root);
  const std::string stem = ascii_lower(name);
  return ServicePaths{folder / (stem + ".status"), folder / (stem + ".sock"), folder / (stem + ".alive"),
                      folder / (stem + ".start"), folder / (stem + ".stderr")};
}

Win32Error prepare_service_folder(const MachineRoot& root) {
  // run/ of a root that is there: a removed root is never made again here.
  if (std::error_code error; !std::filesystem::is_directory(root.run_dir(), error)) {
    try {
      root.open_run_dir();
    } catch (const MachineRootError&) {
      return kErrorPathNotFound;
    }
  }
  // A folder that already exists counts as success, so repeated or simultaneous calls do no harm.
  if (::mkdir(service_folder(root).c_str(), 0700) != 0 && errno != EEXIST) {
    return errno == EACCES ? kErrorAccessDenied : kErrorPathNotFound;
  }
  return kErrorSuccess;
}

UniqueFd hold_service_alive_lock(const ServicePaths& paths) {
  // A write lock needs a writable descriptor, hence O_RDWR. O_CLOEXEC matters because a program
  // started by exec would otherwise share this open file description and keep the lock after its
  // holder died.
  UniqueFd fd(::open(paths.alive_lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660));
  if (!fd.valid()) return fd;
  struct flock region = whole_file(F_WRLCK);
  // F_OFD_SETLK does not wait: a lock held elsewhere fails at once. On success the caller must
  // keep the returned descriptor, since closing it drops the lock.
  if (::fcntl(fd.get(), F_OFD_SETLK, &region) != 0) return UniqueFd();
  return fd;
}

bool service_process_alive(const ServicePaths& paths) {
  UniqueFd fd(::open(paths.alive_lock.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct flock region = whole_file(F_WRLCK);
  // GETLK takes nothing; it overwrites region with a conflicting lock, or sets l_type to F_UNLCK
  // when the lock could have been placed.
  if (::fcntl(fd.get(), F_OFD_GETLK, &region) != 0) return false;
  return region.l_type != F_UNLCK;
}

Win32Error write_service_status(const ServicePaths& paths, const ServiceStatus& status) {
  std::uint8_t bytes[kServiceStatusBytes];
  encode_service_status(status, bytes);
  // The status means nothing after a restart: it is not flushed to the disk.
  const std::error_code error = place_file(paths.status, bytes, 0660, Flush::Skip);
  if (error == std::errc::permission_denied) return kErrorAccessDenied;
  return error ? kErrorCantWrite : kErrorSuccess;
}

std::optional<ServiceStatus> read_service_status(const ServicePaths& paths) {
  UniqueFd fd(::open(paths.status.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  // One byte of slack exposes an overlong file: it reads as 33 bytes and is refused, just as a
  // short one of 31 is.
  std::uint8_t bytes[kServiceStatusBytes + 1];
  const ssize_t got = ::read(fd.get(), bytes, sizeof bytes);
  if (got != static_cast<ssize_t>(kServiceStatusBytes)) return std::nullopt;
  std::uint8_t record[kServiceStatusBytes];
  std::memcpy(record, bytes, sizeof record);
  return decode_service_status(record);
}

}  // namespace platform
