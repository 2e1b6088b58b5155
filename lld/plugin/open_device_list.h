// The open devices of the process in the order they were opened, each with
// its busy flag: one call at a time per handle.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "lld/interface/lld_adapter_abi.h"
#include "lld/util/lld_errors.h"

namespace lld {

class CMRVBaseLLD;

class OpenDeviceList {
 public:
  OpenDeviceList() = default;
  // Closes and destroys every device still open (module unload).
  ~OpenDeviceList();
  OpenDeviceList(const OpenDeviceList&) = delete;
  OpenDeviceList& operator=(const OpenDeviceList&) = delete;

  // The device of a handle, marked busy: LLD_ERR_INVALID_HANDLE for null or
  // unknown handles, LLD_ERR_IN_USE while another call holds it.
  LLDError Lock(LldHandle handle, CMRVBaseLLD** device);
  // Clears the busy flag; LLD_ERR_INVALID_HANDLE when the device is not listed.
  LLDError Unlock(CMRVBaseLLD* device);
  // Lists an opened device (not busy) and answers its handle. Handles are
  // never reused in a process, so a stale handle never reaches a newer device.
  LldHandle Add(std::unique_ptr<CMRVBaseLLD> device);
  // Takes a (busy) device out of the list; `nowEmpty` tells whether it was the last.
  std::unique_ptr<CMRVBaseLLD> Remove(CMRVBaseLLD* device, bool* nowEmpty);
  std::size_t Size();

 private:
  struct Entry {
    LldHandle handle;
    std::unique_ptr<CMRVBaseLLD> device;
    bool busy = false;
  };
  std::mutex mutex_;
  std::list<Entry> entries_;  // guarded by mutex_
  LldHandle next_handle_ = 0x10000;
};

// Holds a looked-up device busy for one call and releases it on every path.
class DeviceLease {
 public:
  DeviceLease(OpenDeviceList& list, CMRVBaseLLD* device) : list_(list), device_(device) {}
  ~DeviceLease();
  DeviceLease(const DeviceLease&) = delete;
  DeviceLease& operator=(const DeviceLease&) = delete;
  CMRVBaseLLD* get() const { return device_; }
  // The device left the list (closed): nothing to release.
  void Forget() { device_ = nullptr; }

 private:
  OpenDeviceList& list_;
  CMRVBaseLLD* device_;
};

}  // namespace lld
