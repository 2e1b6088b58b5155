// The exported device list functions. The arrays GetDeviceList hands out are
// owned here until DestroyDeviceList gives them back, so a pointer the
// library did not hand out is never freed.
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "oemdriver/driver/driver_api.h"
#include "oemdriver/exports/oem_api.h"
#include "oemdriver/exports/oem_export.h"

// Turns device enumeration and selection into C calls. GetDeviceList receives a vector from the
// api layer, HandedOutLists copies it into a heap array the caller can hold, and DestroyDeviceList
// releases that array by its address.
static_assert(sizeof(OEM_DeviceRecord) == oem::kDeviceRecordSize, "a handed-out device record is 1024 bytes");

namespace {

class HandedOutLists {
 public:
  OEM_DeviceRecord* Keep(const std::vector<oem::api::DeviceRecordBytes>& records) {
    auto array = std::make_unique<OEM_DeviceRecord[]>(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      std::copy(records[i].begin(), records[i].end(), array[i].bytes);
    }
    // The address is read before the move empties array; moving a unique_ptr does not relocate the
    // records, so the key still points at them.
    OEM_DeviceRecord* pointer = array.get();
    std::lock_guard lock(mutex_);
    lists_.emplace(pointer, std::move(array));
    return pointer;
  }
  void Free(OEM_DeviceRecord* pointer) {
    std::lock_guard lock(mutex_);
    // Erasing the entry destroys the array; an address that is not a key matches nothing and
    // changes nothing.
    lists_.erase(pointer);
  }

 private:
  std::mutex mutex_;
  std::map<OEM_DeviceRecord*, std::unique_ptr<OEM_DeviceRecord[]>> lists_;
};

HandedOutLists& Lists() {
  static HandedOutLists lists;
  return lists;
}

}  // namespace

OEM_EXPORT int32_t GetDeviceList(OEM_DeviceRecord** records, uint32_t* count, uint32_t mode) {
  try {
    if (records == nullptr || count == nullptr) return 0;
    *records = nullptr;
    *count = 0;
    std::vector<oem::api::DeviceRecordBytes> found;
    const int result = oem::api::GetDeviceList(found, mode);
    // Records are handed out whenever some were found, whatever result says; with none found the
    // caller keeps null and 0.
    if (!found.empty()) {
      *records = Lists().Keep(found);
      *count = static_cast<uint32_t>(found.size());
    }
    return result;
  } catch (...) {
    return 0;
  }
}

OEM_EXPORT int32_t DestroyDeviceList(OEM_DeviceRecord* records) {
  try {
    if (records != nullptr) Lists().Free(records);
  } catch (...) {
  }
  // Null, an unknown pointer and an exception all still answer 1.
  return 1;
}

OEM_EXPORT int32_t SelectDevice(const char* device) {
  try {
    return oem::api::SelectDevice(device);
  } catch (...) {
    return 0;
  }
}
