// Block buffers in slots of shared huge pages.
#include "framework/memmgr/block_buffers.h"

#include <sys/mman.h>

#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace memmgr {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Slots are a multiple of this; buffers from an eighth of a huge page up to
// half of one share them (two to seven a page), smaller or larger ones do not.
constexpr std::size_t kSlotStep = std::size_t{64} << 10;
constexpr std::size_t kLeastShared = kHugePage / 8;
constexpr std::size_t kMostSlot = kHugePage / 2;

std::size_t SlotOf(std::size_t bytes) { return (bytes + kSlotStep - 1) / kSlotStep * kSlotStep; }
bool Shares(std::size_t bytes) { return bytes >= kLeastShared && SlotOf(bytes) <= kMostSlot; }

class HugeSlots {
 public:
  std::uint8_t* Take(std::size_t slot) {
    std::lock_guard lock(mutex_);
    for (auto& [base, page] : pages_) {
      if (page.slot == slot && !page.free.empty()) {
        std::uint8_t* taken = page.free.back();
        page.free.pop_back();
        return taken;
      }
    }
    void* room = std::aligned_alloc(kHugePage, kHugePage);
    if (room == nullptr) throw std::bad_alloc();
    // Only a hint: without huge pages the slots are small pages.
    ::madvise(room, kHugePage, MADV_HUGEPAGE);
    auto* base = static_cast<std::uint8_t*>(room);
    Page page{slot, {}};
    try {
      for (std::size_t at = slot; at + slot <= kHugePage; at += slot) page.free.push_back(base + at);
      pages_.emplace(reinterpret_cast<std::uintptr_t>(base), std::move(page));
    } catch (...) {
      std::free(room);
      throw;
    }
    return base;
  }

  void Give(std::uint8_t* buffer) {
    void* emptied = nullptr;
    {
      std::lock_guard lock(mutex_);
      const auto base = reinterpret_cast<std::uintptr_t>(buffer) & ~(kHugePage - 1);
      auto found = pages_.find(base);
      if (found == pages_.end()) return;
      Page& page = found->second;
      page.free.push_back(buffer);
      if (page.free.size() == kHugePage / page.slot) {
        emptied = reinterpret_cast<void*>(base);
        pages_.erase(found);
      }
    }
    std::free(emptied);
  }

 private:
  struct Page {
    std::size_t slot;
    std::vector<std::uint8_t*> free;
  };
  std::mutex mutex_;
  std::unordered_map<std::uintptr_t, Page> pages_;
};

HugeSlots& Slots() {
  static HugeSlots slots;
  return slots;
}

}  // namespace

void BlockBufferRelease::operator()(std::uint8_t* buffer) const {
  if (buffer == nullptr) return;
  if (Shares(bytes)) {
    Slots().Give(buffer);
  } else {
    std::free(buffer);
  }
}

BlockBuffer TakeBlockBuffer(std::size_t bytes) {
  if (Shares(bytes)) return BlockBuffer(Slots().Take(SlotOf(bytes)), BlockBufferRelease{bytes});
  void* room = std::malloc(bytes == 0 ? 1 : bytes);
  if (room == nullptr) throw std::bad_alloc();
  return BlockBuffer(static_cast<std::uint8_t*>(room), BlockBufferRelease{bytes});
}

}  // namespace memmgr
