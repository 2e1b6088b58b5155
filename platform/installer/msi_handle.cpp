// The process's installer handle table.
#include "platform/installer/msi_handle.h"

#include <sqlite3.h>

#include <unordered_map>

#include "platform/base/win_error.h"
#include "platform/installer/msi_objects.h"

namespace platform {

namespace msi_detail {

namespace {

struct HandleTable {
  std::unordered_map<MsiHandle, Object> objects;
  MsiHandle next = 1;
};

// The process-wide owner of installer objects, as msi.dll's table is.
HandleTable& table() {
  static HandleTable instance;
  return instance;
}

}  // namespace

Database::~Database() { sqlite3_close_v2(connection_); }

std::mutex& table_mutex() {
  static std::mutex mutex;
  return mutex;
}

MsiHandle add_object(Object object) {
  HandleTable& handles = table();
  // Numbers are not reused while open, so a stale handle never names a new object.
  while (handles.next == kMsiNullHandle || handles.objects.contains(handles.next)) ++handles.next;
  MsiHandle handle = handles.next++;
  handles.objects.emplace(handle, std::move(object));
  return handle;
}

Object* find_object(MsiHandle handle) {
  auto it = table().objects.find(handle);
  return it != table().objects.end() ? &it->second : nullptr;
}

}  // namespace msi_detail

std::uint32_t MsiCloseHandle(MsiHandle handle) noexcept {
  if (handle == kMsiNullHandle) return kErrorSuccess;
  msi_detail::Object released;  // destroyed after the lock is given back
  {
    std::lock_guard lock(msi_detail::table_mutex());
    auto& objects = msi_detail::table().objects;
    auto it = objects.find(handle);
    if (it == objects.end()) return kErrorInvalidHandle;
    released = std::move(it->second);
    objects.erase(it);
  }
  return kErrorSuccess;
}

std::uint32_t open_msi_handle_count() noexcept {
  std::lock_guard lock(msi_detail::table_mutex());
  return static_cast<std::uint32_t>(msi_detail::table().objects.size());
}

}  // namespace platform
