// Named and unnamed file mappings over POSIX shared memory, and their views.
#include "platform/mapping/file_mapping.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <limits>

#include "platform/mapping/view_guard.h"
#include "platform/sync/named_store.h"

namespace platform {

namespace mapping_detail {

// One mapping as this process holds it: its descriptor, where its bytes
// start in that file, and how many there are.
class MappingCore {
 public:
  // A handle's access is its own, even where this process holds the same
  // mapping writable through another handle.
  MappingCore(std::shared_ptr<sync_detail::NamedSegment> segment, MappingAccess access)
      : segment_(std::move(segment)),
        fd_(segment_->fd()),
        data_offset_(segment_->payload_offset()),
        size_(segment_->payload_size()),
        writable_(segment_->writable() && access == MappingAccess::kReadWrite) {}
  // Takes ownership of the descriptor. The bytes start at 0 of that file, and segment_ stays null,
  // which is what makes shared() false.
  MappingCore(int anonymous_fd, std::uint64_t size) : anonymous_fd_(anonymous_fd), fd_(anonymous_fd), size_(size) {}
  ~MappingCore() {
    // A named mapping leaves anonymous_fd_ at -1: its fd_ is borrowed from segment_, so closing it
    // here would pull it from under the other holders of that segment.
    if (anonymous_fd_ >= 0) ::close(anonymous_fd_);
  }
  MappingCore(const MappingCore&) = delete;
  MappingCore& operator=(const MappingCore&) = delete;

  int fd() const { return fd_; }
  std::uint64_t data_offset() const { return data_offset_; }
  std::uint64_t size() const { return size_; }
  bool writable() const { return writable_; }
  // Every process that opens a named mapping may resize it.
  bool shared() const { return segment_ != nullptr; }

 private:
  // Must stay declared ahead of fd_ and the fields after it. Members are initialised in
  // declaration order, and the named constructor reads them through segment_ once the argument has
  // been moved from.
  std::shared_ptr<sync_detail::NamedSegment> segment_;
  int anonymous_fd_ = -1;
  int fd_ = -1;
  std::uint64_t data_offset_ = 0;
  std::uint64_t size_ = 0;
  bool writable_ = true;
};

}  // namespace mapping_detail

using mapping_detail::MappingCore;

namespace {

// Sizes this process can map at all.
bool size_fits(std::uint64_t size) {
  // Halving both limits leaves room for what map_view adds to a size, the lead-in to a page
  // boundary and the data offset. With a 32-bit size_t the cap is 2147483647 bytes.
  return size <= static_cast<std::uint64_t>(std::numeric_limits<std::size_t>::max() / 2) &&
         size <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max() / 2);
}

}  // namespace

// The default member values, a null base_ and guard_ at -1, give the unmap() inside the assignment
// nothing to release.
MappedView::MappedView(MappedView&& other) noexcept { *this = std::move(other); }

MappedView& MappedView::operator=(MappedView&& other) noexcept {
  if (this != &other) {
    unmap();
    core_ = std::move(other.core_);
    base_ = other.base_;
    mapped_length_ = other.mapped_length_;
    data_ = other.data_;
    size_ = other.size_;
    offset_ = other.offset_;
    guard_ = other.guard_;
    // With no guard and no base left, the source's own destructor neither frees the watch slot nor
    // unmaps the pages this view now owns.
    other.guard_ = -1;
    other.base_ = nullptr;
    other.data_ = nullptr;
    other.size_ = 0;
    other.mapped_length_ = 0;
  }
  return *this;
}

MappedView::~MappedView() { unmap(); }

// False for a view without a guard: an unnamed mapping's, a default one, or one already unmapped,
// since unmap() drops the guard.
bool MappedView::lost() const { return mapping_detail::view_lost(guard_); }

void MappedView::unmap() {
  // Has to come before munmap. Once the range is released the system may hand it to another
  // mapping, and a slot still watching it would turn a fault there into zeroed pages. It also
  // waits out a replacement under way in another thread.
  mapping_detail::unguard_view(guard_);
  guard_ = -1;
  if (base_ != nullptr) ::munmap(base_, mapped_length_);
  base_ = nullptr;
  data_ = nullptr;
  size_ = 0;
  mapped_length_ = 0;
  // Last, as this may be the final holder of the core, whose destructor closes an unnamed
  // mapping's descriptor.
  core_.reset();
}

Created<FileMapping> FileMapping::create(std::string_view name, std::uint64_t size, MappingSharing sharing) {
  Created<FileMapping> created;
  if (size == 0) {
    created.error = kErrorInvalidParameter;
    return created;
  }
  if (!size_fits(size)) {
    created.error = kErrorNotEnoughMemory;
    return created;
  }
  if (name.empty()) {
    int fd = ::memfd_create("dune9x-mapping", MFD_CLOEXEC);
    if (fd < 0) {
      created.error = kErrorNotEnoughMemory;
      return created;
    }
    // Sets the file's length and reserves its memory at once, so a shortage is an error here and
    // not a SIGBUS at some later write. The result is the error number itself; errno is not used.
    if (::posix_fallocate(fd, 0, static_cast<off_t>(size)) != 0) {
      ::close(fd);
      created.error = kErrorNotEnoughMemory;
      return created;
    }
    created.object = FileMapping(std::make_shared<MappingCore>(fd, size));
    return created;
  }
  sync_detail::NamedRequest request;
  request.name = name;
  request.type = sync_detail::NamedType::kMapping;
  request.create = true;
  request.payload_size = size;
  // mmap takes only page-aligned file offsets, and map_view adds the payload's offset to an
  // aligned one.
  request.page_aligned_payload = true;
  request.map_payload = false;
  request.mode = sharing == MappingSharing::kOwnerOnly ? 0600 : 0660;
  sync_detail::NamedResult named = sync_detail::open_named(request);
  created.error = named.error;
  created.already_existed = named.already_existed;
  // The core takes its size from the segment, not from the request: asking 100 bytes of an
  // existing 8192-byte mapping gives a handle of size 8192.
  if (named.segment) created.object =
        FileMapping(std::make_shared<MappingCore>(std::move(named.segment), MappingAccess::kReadWrite));
  return created;
}

Created<FileMapping> FileMapping::open(std::string_view name, MappingAccess access) {
  Created<FileMapping> opened;
  if (name.empty()) {
    opened.error = kErrorInvalidParameter;
    return opened;
  }
  sync_detail::NamedRequest request;
  request.name = name;
  request.type = sync_detail::NamedType::kMapping;
  request.writable = access == MappingAccess::kReadWrite;
  request.map_payload = false;
  sync_detail::NamedResult named = sync_detail::open_named(request);
  opened.error = named.error;
  if (named.segment) opened.object = FileMapping(std::make_shared<MappingCore>(std::move(named.segment), access));
  return opened;
}

std::uint64_t FileMapping::size() const { return core_ ? core_->size() : 0; }

std::optional<std::uint32_t> FileMapping::owner_uid() const {
  struct stat info {};
  if (!core_ || ::fstat(core_->fd(), &info) != 0) return std::nullopt;
  return static_cast<std::uint32_t>(info.st_uid);
}

MappedView FileMapping::map_view(MappingAccess access, std::uint64_t offset, std::size_t length,
                                 Win32Error* error) const {
  auto fail = [error](Win32Error code) {
    if (error != nullptr) *error = code;
    return MappedView();
  };
  if (!core_) return fail(kErrorInvalidHandle);
  if (access == MappingAccess::kReadWrite && !core_->writable()) return fail(kErrorAccessDenied);
  std::uint64_t size = core_->size();
  if (offset >= size) return fail(kErrorAccessDenied);
  std::uint64_t wanted = length == 0 ? size - offset : length;
  // Compared by subtraction, as offset + wanted could wrap. The check above already ensures offset
  // < size, so size - offset is at least 1.
  if (wanted > size - offset) return fail(kErrorAccessDenied);

  // Sized by its creator, yet any holder may have shrunk it since.
  struct stat info {};
  if (core_->shared() && (::fstat(core_->fd(), &info) != 0 || info.st_size < 0 ||
                          static_cast<std::uint64_t>(info.st_size) < core_->data_offset() + offset + wanted)) {
    return fail(kErrorFileInvalid);
  }

  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  // With 4096-byte pages, offset 70001 and length 5 give aligned 69632, lead 369 and a mapped
  // length of 374.
  std::uint64_t aligned = offset - offset % page;
  std::uint64_t lead = offset - aligned;
  auto mapped_length = static_cast<std::size_t>(lead + wanted);
  int prot = access == MappingAccess::kReadWrite ? PROT_READ | PROT_WRITE : PROT_READ;
  void* base = ::mmap(nullptr, mapped_length, prot, MAP_SHARED, core_->fd(),
                      static_cast<off_t>(core_->data_offset() + aligned));
  if (base == MAP_FAILED) return fail(errno == EACCES ? kErrorAccessDenied : kErrorNotEnoughMemory);
  MappedView view;
  // The view shares the core, so it stays usable after the FileMapping it came from is closed.
  view.core_ = core_;
  view.base_ = base;
  view.mapped_length_ = mapped_length;
  view.data_ = static_cast<std::byte*>(base) + lead;
  view.size_ = static_cast<std::size_t>(wanted);
  view.offset_ = offset;
  // Watches the whole mapped range, lead included, because a fault in any of its pages has to find
  // this view.
  if (core_->shared()) view.guard_ = mapping_detail::guard_view(base, mapped_length);
  if (error != nullptr) *error = kErrorSuccess;
  return view;
}

}  // namespace platform
