// The open-device list.
#include "lld/plugin/open_device_list.h"

#include "lld/device/base_lld.h"

namespace lld {

// Keeps open devices alive and lends each to one call at a time. Lock marks an entry busy and
// gives out a raw pointer, Unlock clears the mark, and Remove passes ownership out. The mutex
// guards only the list, so device work runs outside it; here too the entries are swapped out
// before they are closed.
OpenDeviceList::~OpenDeviceList() {
  std::list<Entry> entries;
  {
    std::lock_guard lock(mutex_);
    entries.swap(entries_);
  }
  for (Entry& entry : entries) entry.device->CloseScanner();
}

LLDError OpenDeviceList::Lock(LldHandle handle, CMRVBaseLLD** device) {
  *device = nullptr;
  if (handle == 0) return LLD_ERR_INVALID_HANDLE;
  std::lock_guard lock(mutex_);
  for (Entry& entry : entries_) {
    if (entry.handle != handle) continue;
    // Doesn't wait: a second call on a busy handle fails at once.
    if (entry.busy) return LLD_ERR_IN_USE;
    entry.busy = true;
    *device = entry.device.get();
    return LLD_OK;
  }
  return LLD_ERR_INVALID_HANDLE;
}

LLDError OpenDeviceList::Unlock(CMRVBaseLLD* device) {
  std::lock_guard lock(mutex_);
  for (Entry& entry : entries_) {
    if (entry.device.get() != device) continue;
    entry.busy = false;
    return LLD_OK;
  }
  return LLD_ERR_INVALID_HANDLE;
}

LldHandle OpenDeviceList::Add(std::unique_ptr<CMRVBaseLLD> device) {
  std::lock_guard lock(mutex_);
  // The first handle is 0x10000, the next 0x10001.
  LldHandle handle = next_handle_++;
  entries_.push_back(Entry{handle, std::move(device), false});
  return handle;
}

std::unique_ptr<CMRVBaseLLD> OpenDeviceList::Remove(CMRVBaseLLD* device, bool* nowEmpty) {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->device.get() != device) continue;
    // Moved out before the erase, which would otherwise destroy the device.
    std::unique_ptr<CMRVBaseLLD> owned = std::move(it->device);
    entries_.erase(it);
    if (nowEmpty) *nowEmpty = entries_.empty();
    return owned;
  }
  if (nowEmpty) *nowEmpty = entries_.empty();
  return nullptr;
}

std::size_t OpenDeviceList::Size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

DeviceLease::~DeviceLease() {
  if (device_ != nullptr) list_.Unlock(device_);
}

}  // namespace lld
