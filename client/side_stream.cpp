// Side streams over reused memory.
#include "client/side_stream.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace mainjob {

using platform::HRESULT;
using platform::S_OK;

// `memory_` is declared before `bytes_` and so is set first; Take must go through the member,
// since the parameter has been moved from by then.
SideStream::SideStream(std::shared_ptr<SideMemory> memory, std::size_t expected)
    : memory_(std::move(memory)), bytes_(memory_->Take(expected)) {}

// After TakeBytes there is no room left here, and Give drops such a buffer.
SideStream::~SideStream() { memory_->Give(std::move(bytes_)); }

HRESULT SideStream::Read(void* buffer, std::uint32_t count, std::uint32_t* read) noexcept {
  if (buffer == nullptr && count != 0) return platform::STG_E_INVALIDPOINTER;
  std::lock_guard lock(mutex_);
  // A seek or a smaller SetSize can leave the position past the end, where a plain subtraction
  // would wrap around; nothing is left to read there.
  const std::uint64_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
  const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, count));
  if (n != 0) std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  if (read != nullptr) *read = n;
  // A short read is no error: at position 90 of 100 bytes, asking for 20 copies 10 and returns
  // S_FALSE.
  return n == count ? S_OK : platform::S_FALSE;
}

// Bytes past the end are appended, not zero-filled first and then copied over.
HRESULT SideStream::Write(const void* buffer, std::uint32_t count, std::uint32_t* written) noexcept {
  // Set before the checks, so that each failure below reports 0 bytes written.
  if (written != nullptr) *written = 0;
  if (buffer == nullptr && count != 0) return platform::STG_E_INVALIDPOINTER;
  std::lock_guard lock(mutex_);
  // Subtracting from the limit, once the position is known to be within it, can neither wrap nor
  // overflow as adding the count could.
  if (position_ > platform::kMaxMemoryStreamBytes || count > platform::kMaxMemoryStreamBytes - position_) {
    return platform::STG_E_MEDIUMFULL;
  }
  const auto* from = static_cast<const std::uint8_t*>(buffer);
  try {
    // A gap left by a seek past the end reads as zeros.
    if (position_ > bytes_.size()) bytes_.resize(static_cast<std::size_t>(position_), 0);
    // The part that overlaps existing bytes is copied over them and the rest appended: 30 bytes at
    // position 90 of 100 overwrite 10 and append 20, for a size of 120.
    const std::size_t over = std::min<std::size_t>(count, bytes_.size() - static_cast<std::size_t>(position_));
    if (over != 0) std::memcpy(bytes_.data() + position_, from, over);
    bytes_.append(from + over, count - over);
  } catch (const std::exception&) {
    return platform::STG_E_MEDIUMFULL;
  }
  position_ += count;
  if (written != nullptr) *written = count;
  return S_OK;
}

HRESULT SideStream::Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position) noexcept {
  std::lock_guard lock(mutex_);
  std::int64_t base = 0;
  switch (origin) {
    case platform::STREAM_SEEK_SET: base = 0; break;
    case platform::STREAM_SEEK_CUR: base = static_cast<std::int64_t>(position_); break;
    case platform::STREAM_SEEK_END: base = static_cast<std::int64_t>(bytes_.size()); break;
    default: return platform::STG_E_INVALIDFUNCTION;
  }
  // The base is never negative, so adding a negative move cannot overflow; a positive one is
  // compared with the room left below INT64_MAX before it is added. Landing past the end is
  // allowed.
  if ((move < 0 && base + move < 0) || (move > 0 && base > INT64_MAX - move)) return platform::STG_E_INVALIDFUNCTION;
  position_ = static_cast<std::uint64_t>(base + move);
  if (position != nullptr) *position = position_;
  return S_OK;
}

HRESULT SideStream::SetSize(std::uint64_t size) noexcept {
  if (size > platform::kMaxMemoryStreamBytes) return platform::STG_E_MEDIUMFULL;
  std::lock_guard lock(mutex_);
  try {
    // Growth reads as zeros, and the position stays where it was even when the stream shrinks
    // below it.
    bytes_.resize(static_cast<std::size_t>(size), 0);
  } catch (const std::exception&) {
    return platform::STG_E_MEDIUMFULL;
  }
  return S_OK;
}

HRESULT SideStream::CopyTo(platform::IStream* target, std::uint64_t count, std::uint64_t* read,
                           std::uint64_t* written) noexcept {
  if (target == nullptr) return platform::STG_E_INVALIDPOINTER;
  // A target that is this stream would wait on its own lock.
  if (target == this) return platform::STG_E_INVALIDFUNCTION;
  std::lock_guard lock(mutex_);
  const std::uint64_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
  // Write takes a 32-bit count, so one call offers at most 0xFFFFFFFF bytes.
  const std::uint64_t n = std::min({left, count, std::uint64_t{0xFFFFFFFFu}});
  std::uint32_t done = 0;
  // The target reads straight from this buffer while the lock is held, so its Write must not call
  // back into this stream: the mutex is not recursive.
  const HRESULT hr = target->Write(bytes_.data() + position_, static_cast<std::uint32_t>(n), &done);
  position_ += n;
  if (read != nullptr) *read = n;
  if (written != nullptr) *written = done;
  return hr;
}

HRESULT SideStream::LockRegion(std::uint64_t, std::uint64_t, std::uint32_t) noexcept {
  return platform::STG_E_INVALIDFUNCTION;
}
HRESULT SideStream::UnlockRegion(std::uint64_t, std::uint64_t, std::uint32_t) noexcept {
  return platform::STG_E_INVALIDFUNCTION;
}

HRESULT SideStream::Stat(platform::STATSTG* stat, std::uint32_t) noexcept {
  if (stat == nullptr) return platform::STG_E_INVALIDPOINTER;
  std::lock_guard lock(mutex_);
  *stat = platform::STATSTG{};
  stat->cbSize = bytes_.size();
  return S_OK;
}

HRESULT SideStream::Clone(platform::IStream** clone) noexcept {
  if (clone != nullptr) *clone = nullptr;
  return platform::E_NOTIMPL;
}

SideBytes SideStream::TakeBytes() {
  std::lock_guard lock(mutex_);
  SideBytes bytes = std::move(bytes_);
  // Without this, the next Write would fill the emptied stream with zeros up to the old position.
  // The memory now belongs to the caller, and the destructor no longer returns it.
  position_ = 0;
  return bytes;
}

}  // namespace mainjob
