// The machine's list of file operations pending until restart.
#include "platform/files/pending_file_operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/files/path_mapping.h"
#include "platform/machine/machine_root.h"
#include "platform/process/unique_fd.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/registry_value_codec.h"
#include "platform/sync/file_lock_wait.h"
#include "platform/text/utf.h"

namespace platform {

namespace {

// Keeps deletions and moves as a list in one registry value and carries them out when asked.
// Reading goes from UTF-16 bytes to strings and from pairs of strings to operations; writing goes
// the other way and replaces the whole value. A change to the list takes the lock, opens the key,
// reads, edits and writes back, in that order and under one lock. Entries hold Windows paths,
// which are mapped to the host only when applied, so they follow the disk as it is then.
constexpr std::string_view kSessionManagerKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr std::string_view kValueName = "PendingFileRenameOperations";
constexpr std::string_view kNtPrefix = "\\??\\";

// The list is read, changed and written back under this lock, so two
// processes adding at once both keep their entries.
class ListLock {
 public:
  ListLock() {
    const MachineRoot root = MachineRoot::current();
    // Comes before the open because O_CREAT makes the lock file but not the folder it lies in.
    root.prepare();
    const std::filesystem::path file = root.run_dir() / "pending_file_operations.lock";
    fd_.reset(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640));
    if (!fd_.valid()) return;
    // A holder that keeps it past the bound (stopped, stuck) fails the call
    // rather than hold every caller of this root.
    if (sync_detail::lock_within_bound(fd_.get(), "the lock of " + file.string()) == sync_detail::LockWait::kHeld)
      error_ = kErrorTimeout;
  }
  // kErrorTimeout when another holder kept the lock past the bound. The functions that change the
  // list test this before they open the key, since an edit made without the lock could overwrite
  // another process's entry.
  Win32Error error() const { return error_; }

 private:
  UniqueFd fd_;
  Win32Error error_ = kErrorSuccess;
};

// Creates the key when it is missing, so it serves the functions that go on to write. The 64-bit
// view is named explicitly so that x86 and x64 programs share one list.
Win32Error open_list_key(RegistryKey& key) {
  return RegistryKey::predefined(RootKey::LocalMachine)
      .create(kSessionManagerKey, kKeyQueryValue | kKeySetValue | kKeyWow64_64Key, key);
}

// The value's strings, empty ones included (a deletion's target is one).
std::vector<std::string> read_entries(const RegistryKey& key) {
  RegistryValue value;
  std::vector<std::string> entries;
  // A missing value and one with an odd number of bytes, which cannot be UTF-16, both read as an
  // empty list.
  if (key.query_value(kValueName, value) != kErrorSuccess || value.data.size() % 2 != 0) return entries;
  std::u16string text;
  for (std::size_t i = 0; i + 1 < value.data.size(); i += 2) {
    // Low byte first: the bytes 0x43 0x00 make "C".
    text.push_back(static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8)));
  }
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(u'\0', pos);
    if (end == std::u16string::npos) end = text.size();
    std::optional<std::string> entry = utf16_to_utf8(std::u16string_view(text).substr(pos, end - pos));
    // Text that does not convert keeps its place as an empty string; leaving it out would shift
    // later strings, turning targets into sources.
    entries.push_back(entry.value_or(std::string()));
    pos = end + 1;
  }
  return entries;
}

std::vector<PendingFileOperation> parse(const std::vector<std::string>& entries) {
  std::vector<PendingFileOperation> operations;
  // Strings are taken in pairs, and the bound leaves out a last one without a partner, such as the
  // closing empty string.
  for (std::size_t i = 0; i + 1 < entries.size(); i += 2) {
    if (entries[i].empty()) break;  // the list's end
    PendingFileOperation operation;
    std::string_view source = entries[i];
    std::string_view target = entries[i + 1];
    if (source.starts_with(kNtPrefix)) source.remove_prefix(kNtPrefix.size());
    if (target.starts_with('!')) {
      operation.replace_existing = true;
      target.remove_prefix(1);
    }
    if (target.starts_with(kNtPrefix)) target.remove_prefix(kNtPrefix.size());
    // The views point into `entries`; these assignments copy the text, so the operations outlive
    // it. Callers pass the result of read_entries() as a temporary and depend on that.
    operation.source = source;
    operation.target = target;
    operations.push_back(std::move(operation));
  }
  return operations;
}

Win32Error write_operations(const RegistryKey& key, const std::vector<PendingFileOperation>& operations) {
  if (operations.empty()) {
    // A value that is not there counts as success, so emptying an empty list is no error.
    Win32Error error = key.delete_value(kValueName);
    if (error != kErrorSuccess && error != kErrorFileNotFound) return error;
    // The key is made with the first operation: with the last one gone, a
    // key that holds nothing else goes too, and the machine is as before.
    RegistryKeyInfo info;
    if (key.query_info(info) == kErrorSuccess && info.values == 0 && info.subkeys == 0) {
      // A key is deleted by name through its parent, so the path is split at its last backslash
      // into "SYSTEM\CurrentControlSet\Control" and "Session Manager".
      const std::string_view parent = kSessionManagerKey.substr(0, kSessionManagerKey.rfind('\\'));
      RegistryKey control;
      if (RegistryKey::predefined(RootKey::LocalMachine)
              .open(parent, kKeyAllAccess | kKeyWow64_64Key, control) == kErrorSuccess) {
        control.delete_key(kSessionManagerKey.substr(parent.size() + 1), kKeyWow64_64Key);
      }
    }
    return kErrorSuccess;
  }
  std::vector<std::uint8_t> bytes;
  auto append = [&bytes](const std::string& text) {
    std::vector<std::uint8_t> encoded;
    Win32Error error = encode_reg_string(text, encoded);
    if (error == kErrorSuccess) bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    return error;
  };
  for (const PendingFileOperation& operation : operations) {
    // A string that cannot be encoded ends the call before set_value(), so the stored list stays
    // as it was.
    if (Win32Error error = append(std::string(kNtPrefix) + operation.source); error != kErrorSuccess) return error;
    // A deletion is stored as a bare empty string, without prefix or "!", so it reads back with
    // replace_existing false whatever it was added with.
    std::string target = operation.target.empty()
                             ? std::string()
                             : (operation.replace_existing ? "!" : "") + std::string(kNtPrefix) + operation.target;
    if (Win32Error error = append(target); error != kErrorSuccess) return error;
  }
  // One more UTF-16 NUL after the last string closes the REG_MULTI_SZ list.
  bytes.push_back(0);
  bytes.push_back(0);
  return key.set_value(kValueName, kRegMultiSz, bytes);
}

// False means the operation was not carried out: a path that does not map, a missing source, a
// target in the way or a failed system call.
bool apply(const PendingFileOperation& operation) {
  MappedPath source = map_windows_path(operation.source);
  if (!source) return false;
  struct stat info;
  // lstat() looks at a link itself, so a link to a folder is removed with unlink() and its target
  // is left alone.
  if (::lstat(source.host().c_str(), &info) != 0) return false;
  if (operation.target.empty()) {
    return (S_ISDIR(info.st_mode) ? ::rmdir(source.host().c_str()) : ::unlink(source.host().c_str())) == 0;
  }
  MappedPath target = map_windows_path(operation.target);
  if (!target) return false;
  struct stat existing;
  if (::lstat(target.host().c_str(), &existing) == 0 && !operation.replace_existing) return false;
  return ::rename(source.host().c_str(), target.host().c_str()) == 0;
}

}  // namespace

Win32Error add_pending_file_operation(std::string_view source, std::string_view target, bool replace_existing) {
  Win32Error error = kErrorSuccess;
  // Both paths are checked before the lock is taken, so a malformed one is refused without waiting
  // and without creating the key.
  std::optional<std::string> normal_source = normalize_windows_path(source, &error);
  if (!normal_source) return error;
  PendingFileOperation operation{*normal_source, {}, replace_existing};
  if (!target.empty()) {
    std::optional<std::string> normal_target = normalize_windows_path(target, &error);
    if (!normal_target) return error;
    operation.target = *normal_target;
  }
  ListLock lock;
  if (lock.error() != kErrorSuccess) return lock.error();
  RegistryKey key;
  if (Win32Error open_error = open_list_key(key); open_error != kErrorSuccess) return open_error;
  std::vector<PendingFileOperation> operations = parse(read_entries(key));
  // Appended at the end and not compared with what is there: order matters when the list is
  // applied, and the same operation added twice is listed twice.
  operations.push_back(std::move(operation));
  return write_operations(key, operations);
}

Win32Error leave_tree_to_next_start(std::string_view windows_folder) {
  namespace fs = std::filesystem;
  const MappedPath folder = map_windows_path(windows_folder);
  if (!folder) return kErrorPathNotFound;
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(folder.host(), error))) return kErrorSuccess;
  // Deepest first: a folder goes only once it is empty.
  std::vector<std::pair<std::size_t, std::string>> entries;
  // By default the iterator does not descend into linked folders, so what lies behind a link is
  // not walked.
  for (fs::recursive_directory_iterator it(folder.host(), error), end; !error && it != end; it.increment(error)) {
    std::string relative = fs::relative(it->path(), folder.host()).generic_string();
    std::replace(relative.begin(), relative.end(), '/', '\\');
    // The depth is the number of backslashes plus one: "sub\x.txt" has depth 2 and sorts before
    // "sub" with depth 1.
    entries.emplace_back(std::count(relative.begin(), relative.end(), '\\') + 1,
                         std::string(windows_folder) + "\\" + relative);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [depth, path] : entries) {
    // Each call takes the lock by itself, so entries of other processes may come in between. A
    // failure ends the loop and leaves the entries added so far on the list.
    if (Win32Error added = add_pending_file_operation(path, "", false); added != kErrorSuccess) return added;
  }
  // The folder itself goes last, because rmdir() refuses it while anything is left inside.
  return add_pending_file_operation(windows_folder, "", false);
}

std::vector<PendingFileOperation> pending_file_operations() {
  ListLock lock;
  RegistryKey key;
  // Opened, not made: a look at the list leaves a machine without one as it was.
  if (RegistryKey::predefined(RootKey::LocalMachine)
          .open(kSessionManagerKey, kKeyQueryValue | kKeyWow64_64Key, key) != kErrorSuccess) {
    return {};
  }
  return parse(read_entries(key));
}

Win32Error forget_pending_file_operations(const std::vector<PendingFileOperation>& forgotten) {
  if (forgotten.empty()) return kErrorSuccess;
  ListLock lock;
  if (lock.error() != kErrorSuccess) return lock.error();
  RegistryKey key;
  if (Win32Error open_error = open_list_key(key); open_error != kErrorSuccess) return open_error;
  std::vector<PendingFileOperation> operations = parse(read_entries(key));
  for (const PendingFileOperation& gone : forgotten) {
    const auto found = std::find_if(operations.begin(), operations.end(), [&](const PendingFileOperation& operation) {
      // All three fields must agree with the stored form, whose paths are normalised; what
      // pending_file_operations() returns has that form.
      return operation.source == gone.source && operation.target == gone.target &&
             operation.replace_existing == gone.replace_existing;
    });
    // Takes off the first match only, so an operation listed twice has to be given twice to
    // disappear. One that is no longer listed is passed over.
    if (found != operations.end()) operations.erase(found);
  }
  return write_operations(key, operations);
}

std::vector<PendingFileOperation> apply_pending_file_operations() {
  ListLock lock;
  if (lock.error() != kErrorSuccess) return {};  // the list stays for the next start
  RegistryKey key;
  if (open_list_key(key) != kErrorSuccess) return {};
  std::vector<PendingFileOperation> failed;
  for (const PendingFileOperation& operation : parse(read_entries(key))) {
    // A failure does not stop the later operations; they still run in list order.
    if (!apply(operation)) failed.push_back(operation);
  }
  // The whole list goes, failed operations included, so the returned vector is the only record of
  // them. This also removes a key that open_list_key() has just made, provided it holds nothing
  // else.
  write_operations(key, {});
  return failed;
}

}  // namespace platform
