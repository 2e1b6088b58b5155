// Use counts and the per-model records beside them.
#include "install/tool/use_counts.h"

#include <cstdint>

#include "platform/registry/registry_key.h"
#include "platform/sync/kernel_objects.h"

namespace installer {
namespace {

using platform::RegistryKey;

// Keeps a count per shared file and, beside it, a record per model, so that a model raises or
// lowers a count at most once until its record changes. AddFileUse and ReleaseFileUse take the
// machine-wide lock, look for the model's record and then change record and count together.
// HoldsFileUse and ReadUseCount only read and take no lock, so their answer may be outdated once
// another installer runs.
constexpr platform::RegSam kCountAccess =
    platform::kKeyQueryValue | platform::kKeySetValue | platform::kKeyCreateSubKey | platform::kDelete;

// Uses create rather than open, so the first use on a machine also makes the key.
bool OpenKey(const std::string& path, platform::RegSam view, RegistryKey& key) {
  return RegistryKey::predefined(platform::RootKey::LocalMachine).create(path, kCountAccess | view, key) ==
         platform::kErrorSuccess;
}

std::string ModelRecordPath(const UseCountKey& key, std::string_view model) {
  return key.path + "\\Models\\" + std::string(model);
}

bool HasRecord(const UseCountKey& key, std::string_view file_name, std::string_view model) {
  RegistryKey record;
  if (RegistryKey::predefined(platform::RootKey::LocalMachine)
          .open(ModelRecordPath(key, model), platform::kKeyQueryValue | key.view, record) != platform::kErrorSuccess) {
    return false;
  }
  std::uint32_t held = 0;
  // A record stored as 0 counts as no record.
  return record.get_dword(file_name, held) == platform::kErrorSuccess && held != 0;
}

// Counts are read, changed and written back; installers of several models
// may run at once, so each change holds the machine-wide lock of the counts.
class UseCountLock {
 public:
  UseCountLock() : mutex_(platform::Mutex::create(false, "Global\\Kestrelon_CommonFiles_UseCounts").object) {
    const platform::WaitCode waited = mutex_.wait(kLockTimeoutMs);
    // An abandoned mutex also belongs to the waiter: its last holder ended without releasing it,
    // and later installers must not be shut out by that.
    held_ = waited == platform::kWaitObject0 || waited == platform::kWaitAbandoned0;
  }
  ~UseCountLock() {
    // After a timeout or a failed wait the mutex isn't ours to release.
    if (held_) mutex_.release();
  }
  UseCountLock(const UseCountLock&) = delete;
  UseCountLock& operator=(const UseCountLock&) = delete;
  bool held() const { return held_; }

 private:
  static constexpr std::uint32_t kLockTimeoutMs = 60000;
  platform::Mutex mutex_;
  bool held_ = false;
};

}  // namespace

int UseCountType(int csidl, bool is64_windows) {
  // 43 on 32-bit Windows and 44 on 64-bit Windows both give type 1, and so share the "32" key.
  if (csidl == 43) return is64_windows ? 2 : 1;
  if (csidl == 44) return is64_windows ? 1 : 0;
  return 0;
}

UseCountKey UseCountKeyOfType(int use_count_type) {
  // Everything but 1 maps to the "64" key, even 0, so callers have to sort out type 0 (no count)
  // beforehand.
  if (use_count_type == 1) return {kCommonFiles32Key, platform::kKeyWow64_32Key};
  return {kCommonFiles64Key, 0};
}

UseAdded AddFileUse(const UseCountKey& key, std::string_view file_name, std::string_view model) {
  // Taken before the record is looked up, so that check and change are one step; declared first,
  // it is released after the keys below are closed.
  const UseCountLock lock;
  if (!lock.held()) return UseAdded::Failed;
  if (HasRecord(key, file_name, model)) return UseAdded::AlreadyCounted;
  RegistryKey counts;
  RegistryKey record;
  // Both keys are opened before anything is written, so a key that can't be opened leaves the
  // count as it was.
  if (!OpenKey(key.path, key.view, counts) || !OpenKey(ModelRecordPath(key, model), key.view, record)) {
    return UseAdded::Failed;
  }
  std::uint32_t count = 0;
  count = counts.get_dword(file_name, count) == platform::kErrorSuccess ? count + 1 : 1;
  if (counts.set_dword(file_name, count) != platform::kErrorSuccess) return UseAdded::Failed;
  if (record.set_dword(file_name, 1) != platform::kErrorSuccess) return UseAdded::Failed;
  return UseAdded::Counted;
}

bool ReleaseFileUse(const UseCountKey& key, std::string_view file_name, std::string_view model) {
  const UseCountLock lock;
  if (!lock.held()) return false;
  if (!HasRecord(key, file_name, model)) return false;
  RegistryKey counts;
  RegistryKey record;
  if (!OpenKey(key.path, key.view, counts) || !OpenKey(ModelRecordPath(key, model), key.view, record)) return false;
  // With the record gone, a second release for this model stops at HasRecord and can't lower the
  // count again.
  record.delete_value(file_name);
  platform::RegistryKeyInfo info;
  if (record.query_info(info) == platform::kErrorSuccess && info.values == 0 && info.subkeys == 0) {
    record.delete_key("");
    counts.delete_key("Models");  // only when no model holds a record any more
  }
  std::uint32_t count = 0;
  if (counts.get_dword(file_name, count) != platform::kErrorSuccess) return false;
  // Compared as signed: a stored 0xFFFFFFFF is -1 and ends at 0 instead of being counted down to
  // 0xFFFFFFFE.
  if (static_cast<std::int32_t>(count) <= 1) {
    counts.set_dword(file_name, 0);
    return true;
  }
  counts.set_dword(file_name, count - 1);
  return false;
}

bool HoldsFileUse(const UseCountKey& key, std::string_view file_name, std::string_view model) {
  return HasRecord(key, file_name, model);
}

long long ReadUseCount(const UseCountKey& key, std::string_view file_name) {
  RegistryKey counts;
  if (RegistryKey::predefined(platform::RootKey::LocalMachine)
          .open(key.path, platform::kKeyQueryValue | key.view, counts) != platform::kErrorSuccess) {
    return -1;
  }
  std::uint32_t count = 0;
  if (counts.get_dword(file_name, count) != platform::kErrorSuccess) return -1;
  // The wider return type keeps a stored 0xFFFFFFFF (4294967295) apart from the -1 for failure.
  return count;
}

}  // namespace installer
