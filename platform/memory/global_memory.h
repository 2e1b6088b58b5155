// Movable global memory (GlobalAlloc, GlobalLock, GlobalUnlock, GlobalFree,
// GlobalSize): blocks named by handles that one module allocates and another
// locks and frees. One table per process knows every live block and its
// size, so a handle that was never allocated, or was freed already, is
// refused instead of followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// An opaque handle (HGLOBAL). Its value always fits in 32 bits, so records
// that carry handles in 32-bit fields can hold one.
using GlobalHandle = void*;

// Flags of global_alloc; every block is movable and zero-initialised here
// whatever the flags say, as the package always asks for both.
inline constexpr std::uint32_t kGmemMoveable = 0x0002;
inline constexpr std::uint32_t kGmemZeroInit = 0x0040;

// Larger requests are refused as out of memory.
inline constexpr std::size_t kMaxGlobalBlock = std::size_t{1} << 30;

// A new zeroed block; nullptr with ERROR_NOT_ENOUGH_MEMORY when it can't be
// had (or is larger than kMaxGlobalBlock). A size of 0 gives a valid handle
// whose lock answers nullptr, as a discarded block on Windows.
GlobalHandle global_alloc(std::uint32_t flags, std::size_t bytes);

// The block's memory, or nullptr (ERROR_INVALID_HANDLE) for a handle that
// names no live block; counts one lock.
void* global_lock(GlobalHandle handle);

// Drops one lock: true while the block stays locked, false when this was the
// last lock or the handle is not live (then ERROR_INVALID_HANDLE), as Windows.
bool global_unlock(GlobalHandle handle);

// nullptr when freed, the handle itself when it names no live block.
GlobalHandle global_free(GlobalHandle handle);

// The block's size in bytes; 0 for a handle that names no live block.
std::size_t global_size(GlobalHandle handle);

// The 32-bit value of a handle, and back: handles always fit.
std::uint32_t global_handle_value(GlobalHandle handle);
GlobalHandle global_handle_from_value(std::uint32_t value);

// One owned block, freed when the object goes.
class GlobalBlock {
 public:
  GlobalBlock() = default;
  explicit GlobalBlock(GlobalHandle adopted) : handle_(adopted) {}
  static GlobalBlock allocate(std::size_t bytes) { return GlobalBlock(global_alloc(kGmemMoveable | kGmemZeroInit, bytes)); }
  GlobalBlock(GlobalBlock&& other) noexcept : handle_(other.release()) {}
  GlobalBlock& operator=(GlobalBlock&& other) noexcept;
  GlobalBlock(const GlobalBlock&) = delete;
  GlobalBlock& operator=(const GlobalBlock&) = delete;
  ~GlobalBlock();

  GlobalHandle get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Gives up ownership (the handle goes to someone who frees it).
  GlobalHandle release() {
    GlobalHandle handle = handle_;
    handle_ = nullptr;
    return handle;
  }

 private:
  GlobalHandle handle_ = nullptr;
};

// A lock on a block for one scope: its bytes (empty when the handle could not
// be locked or the block is empty), unlocked when the object goes.
class GlobalLock {
 public:
  explicit GlobalLock(GlobalHandle handle);
  GlobalLock(const GlobalLock&) = delete;
  GlobalLock& operator=(const GlobalLock&) = delete;
  ~GlobalLock();

  bool locked() const { return data_ != nullptr; }
  std::span<std::byte> bytes() const { return {data_, size_}; }

 private:
  GlobalHandle handle_;
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace platform
