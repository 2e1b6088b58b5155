// File mappings: shared memory created with a size, named (shared by every
// process of the machine root) or unnamed, and views mapped at any offset.
// A mapping lives while any handle or view on it is open in any process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/base/win_error.h"
#include "platform/sync/kernel_objects.h"

namespace platform {

namespace mapping_detail {
class MappingCore;
}

enum class MappingAccess { kRead, kReadWrite };

// Who besides the creating user may open a named mapping, as the package
// asks it: a machine root is its owner's alone, so the group is granted
// nothing either way.
enum class MappingSharing { kOwnerOnly, kOwnerAndGroup };

class MappedView {
 public:
  MappedView() = default;
  MappedView(MappedView&& other) noexcept;
  MappedView& operator=(MappedView&& other) noexcept;
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;
  ~MappedView();

  bool valid() const { return data_ != nullptr; }
  std::byte* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::uint64_t offset() const { return offset_; }
  // Whether another holder shrank the mapping under this view, which reads
  // zeros and keeps nothing written since (views of named mappings).
  bool lost() const;
  // UnmapViewOfFile.
  void unmap();

 private:
  friend class FileMapping;
  std::shared_ptr<mapping_detail::MappingCore> core_;
  void* base_ = nullptr;
  std::size_t mapped_length_ = 0;
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
  std::uint64_t offset_ = 0;
  int guard_ = -1;
};

class FileMapping {
 public:
  FileMapping() = default;

  // Create-or-open: an existing mapping of that name is opened whatever its
  // size (already_existed tells). An empty name makes an unnamed mapping.
  // ERROR_INVALID_PARAMETER for size 0, ERROR_NOT_ENOUGH_MEMORY when the
  // memory cannot be had, ERROR_INVALID_HANDLE when a kernel object has the name.
  static Created<FileMapping> create(std::string_view name, std::uint64_t size,
                                     MappingSharing sharing = MappingSharing::kOwnerOnly);
  // ERROR_FILE_NOT_FOUND when absent, ERROR_ACCESS_DENIED for another user's.
  static Created<FileMapping> open(std::string_view name, MappingAccess access = MappingAccess::kReadWrite);

  bool valid() const { return core_ != nullptr; }
  explicit operator bool() const { return valid(); }
  void close() { core_.reset(); }
  std::uint64_t size() const;
  // The user that created the mapping (nullopt for an invalid handle).
  std::optional<std::uint32_t> owner_uid() const;

  // A view of `length` bytes (0: up to the end) from any `offset`; the
  // alignment the system needs is handled here. ERROR_ACCESS_DENIED for a
  // view past the end or a write view of a read-only handle;
  // ERROR_FILE_INVALID when another holder shrank the mapping.
  MappedView map_view(MappingAccess access, std::uint64_t offset, std::size_t length,
                      Win32Error* error = nullptr) const;

 private:
  explicit FileMapping(std::shared_ptr<mapping_detail::MappingCore> core) : core_(std::move(core)) {}
  std::shared_ptr<mapping_detail::MappingCore> core_;
};

}  // namespace platform
