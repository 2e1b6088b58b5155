// Movable global memory: a process-wide table of live blocks by handle.
#include "platform/memory/global_memory.h"

#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/base/win_error.h"
#include "platform/text/last_error.h"

namespace platform {
namespace {

struct Block {
  std::unique_ptr<std::byte[]> data;
  std::size_t size = 0;
  std::uint32_t locks = 0;
};

// Handle values are (id << 4) | 4: never 0, never a small integer that a
// caller might pass by mistake, and always within 32 bits.
constexpr std::uint32_t kHandleTag = 0x4;
constexpr std::uint32_t kMaxId = 0x0FFFFFFF;

class BlockTable {
 public:
  GlobalHandle add(std::unique_ptr<std::byte[]> data, std::size_t size) {
    std::lock_guard lock(mutex_);
    // Ids wrap after 2^28 blocks; a value still live is skipped.
    for (std::uint32_t tries = 0; tries <= kMaxId; ++tries) {
      next_id_ = next_id_ >= kMaxId ? 1 : next_id_ + 1;
      std::uint32_t value = (next_id_ << 4) | kHandleTag;
      if (!blocks_.contains(value)) {
        blocks_.emplace(value, Block{std::move(data), size, 0});
        return global_handle_from_value(value);
      }
    }
    return nullptr;
  }

  // Runs `f` on the live block of `handle` under the table's lock; false
  // when there is none.
  template <typename F>
  bool with(GlobalHandle handle, F&& f) {
    std::lock_guard lock(mutex_);
    auto it = blocks_.find(global_handle_value(handle));
    if (handle == nullptr || it == blocks_.end()) return false;
    f(it->second);
    return true;
  }

  bool remove(GlobalHandle handle) {
    std::unique_ptr<std::byte[]> doomed;
    std::lock_guard lock(mutex_);
    auto it = blocks_.find(global_handle_value(handle));
    if (handle == nullptr || it == blocks_.end()) return false;
    doomed = std::move(it->second.data);
    blocks_.erase(it);
    return true;
  }

 private:
  std::mutex mutex_;
  std::uint32_t next_id_ = 0;
  std::unordered_map<std::uint32_t, Block> blocks_;
};

BlockTable& table() {
  static BlockTable instance;
  return instance;
}

}  // namespace

std::uint32_t global_handle_value(GlobalHandle handle) {
  auto value = reinterpret_cast<std::uintptr_t>(handle);
  // A value above 32 bits is no handle of ours: map it to one that never is.
  if constexpr (sizeof value > sizeof(std::uint32_t)) {
    if ((value >> 16 >> 16) != 0) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

GlobalHandle global_handle_from_value(std::uint32_t value) {
  return reinterpret_cast<GlobalHandle>(static_cast<std::uintptr_t>(value));
}

GlobalHandle global_alloc(std::uint32_t /*flags*/, std::size_t bytes) {
  if (bytes > kMaxGlobalBlock) {
    set_last_error(kErrorNotEnoughMemory);
    return nullptr;
  }
  std::unique_ptr<std::byte[]> data;
  if (bytes > 0) {
    try {
      data = std::make_unique<std::byte[]>(bytes);
    } catch (const std::bad_alloc&) {
      set_last_error(kErrorNotEnoughMemory);
      return nullptr;
    }
  }
  GlobalHandle handle = table().add(std::move(data), bytes);
  if (handle == nullptr) set_last_error(kErrorNotEnoughMemory);
  return handle;
}

void* global_lock(GlobalHandle handle) {
  void* address = nullptr;
  if (!table().with(handle, [&](Block& block) {
        address = block.data.get();
        if (address != nullptr) ++block.locks;
      })) {
    set_last_error(kErrorInvalidHandle);
  }
  return address;
}

bool global_unlock(GlobalHandle handle) {
  bool still_locked = false;
  if (!table().with(handle, [&](Block& block) {
        if (block.locks > 0) --block.locks;
        still_locked = block.locks > 0;
      })) {
    set_last_error(kErrorInvalidHandle);
    return false;
  }
  set_last_error(kErrorSuccess);
  return still_locked;
}

GlobalHandle global_free(GlobalHandle handle) {
  if (table().remove(handle)) return nullptr;
  set_last_error(kErrorInvalidHandle);
  return handle;
}

std::size_t global_size(GlobalHandle handle) {
  std::size_t size = 0;
  table().with(handle, [&](Block& block) { size = block.size; });
  return size;
}

GlobalBlock& GlobalBlock::operator=(GlobalBlock&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) global_free(handle_);
    handle_ = other.release();
  }
  return *this;
}

GlobalBlock::~GlobalBlock() {
  if (handle_ != nullptr) global_free(handle_);
}

GlobalLock::GlobalLock(GlobalHandle handle) : handle_(handle) {
  // Address and size under one hold of the table, so they name one block.
  table().with(handle, [&](Block& block) {
    data_ = block.data.get();
    if (data_ == nullptr) return;
    ++block.locks;
    size_ = block.size;
  });
}

GlobalLock::~GlobalLock() {
  if (data_ != nullptr) global_unlock(handle_);
}

}  // namespace platform
