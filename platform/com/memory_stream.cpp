// A growable stream over memory (what CreateStreamOnHGlobal gives a client).
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/com/com_object.h"
#include "platform/com/stream.h"

namespace platform {

namespace {

// The mutex guards the bytes and the position together, so a read or write and the move that
// follows it are one step to other threads. The methods are noexcept, so an exception that got out
// of one would end the process; allocation failures have to become HRESULTs inside.
class MemoryStream final : public ComObject<MemoryStream, IStream> {
 public:
  HRESULT Read(void* buffer, std::uint32_t count, std::uint32_t* read) noexcept override {
    if (buffer == nullptr && count != 0) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> hold(mutex_);
    // Seek may leave the position past the end. Without this test the unsigned subtraction would
    // wrap to a huge count instead of giving 0.
    std::uint64_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, count));
    if (n != 0) std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    if (read != nullptr) *read = n;
    // A short read is still a success, so callers find the end by the count: with 3 bytes left and
    // 10 asked for, they get 3 and S_FALSE.
    return n == count ? S_OK : S_FALSE;
  }

  HRESULT Write(const void* buffer, std::uint32_t count, std::uint32_t* written) noexcept override {
    if (written != nullptr) *written = 0;
    if (buffer == nullptr && count != 0) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> hold(mutex_);
    // The first test keeps the subtraction from wrapping, and subtracting avoids the overflow that
    // position_ + count could meet.
    if (position_ > kMaxMemoryStreamBytes || count > kMaxMemoryStreamBytes - position_) return STG_E_MEDIUMFULL;
    const std::uint64_t end = position_ + count;
    // Growing from a position past the end fills the gap with zeros: with 10 bytes held, writing 5
    // at position 20 gives 25 bytes, of which 10 to 19 are zero.
    if (end > bytes_.size()) {
      HRESULT hr = resize(end);
      if (FAILED(hr)) return hr;
    }
    if (count != 0) std::memcpy(bytes_.data() + position_, buffer, count);
    position_ = end;
    if (written != nullptr) *written = count;
    return S_OK;
  }

  HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position) noexcept override {
    std::lock_guard<std::mutex> hold(mutex_);
    std::int64_t base = 0;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<std::int64_t>(position_); break;
      case STREAM_SEEK_END: base = static_cast<std::int64_t>(bytes_.size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    // Both tests run before the position changes, so a refused seek leaves it alone. With 10
    // bytes, -4 from the end gives 6 and -11 is refused. The second test avoids signed overflow;
    // positions past the end are allowed.
    if ((move < 0 && base + move < 0) || (move > 0 && base > INT64_MAX - move)) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<std::uint64_t>(base + move);
    if (position != nullptr) *position = position_;
    return S_OK;
  }

  HRESULT SetSize(std::uint64_t size) noexcept override {
    std::lock_guard<std::mutex> hold(mutex_);
    // The position stays where it is, even if the stream shrinks below it.
    return resize(size);
  }

  HRESULT CopyTo(IStream* target, std::uint64_t count, std::uint64_t* read, std::uint64_t* written) noexcept override {
    if (target == nullptr) return STG_E_INVALIDPOINTER;
    std::vector<std::uint8_t> chunk;
    {
      // The lock covers only taking the chunk and is released before the target is called. The
      // mutex is not recursive, so holding it would deadlock when the target is this same stream.
      std::lock_guard<std::mutex> hold(mutex_);
      std::uint64_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
      // Write takes a 32-bit count, so one call copies at most 0xFFFFFFFF bytes.
      std::uint64_t n = std::min({left, count, std::uint64_t{0xFFFFFFFFu}});
      try {
        chunk.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(position_),
                     bytes_.begin() + static_cast<std::ptrdiff_t>(position_ + n));
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      }
      // The position advances by what was read, even if the target then writes less; the two
      // counts are reported separately.
      position_ += n;
    }
    std::uint32_t done = 0;
    HRESULT hr = target->Write(chunk.data(), static_cast<std::uint32_t>(chunk.size()), &done);
    if (read != nullptr) *read = chunk.size();
    if (written != nullptr) *written = done;
    return hr;
  }

  HRESULT Commit(std::uint32_t) noexcept override { return S_OK; }
  HRESULT Revert() noexcept override { return S_OK; }
  HRESULT LockRegion(std::uint64_t, std::uint64_t, std::uint32_t) noexcept override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(std::uint64_t, std::uint64_t, std::uint32_t) noexcept override {
    return STG_E_INVALIDFUNCTION;
  }

  HRESULT Stat(STATSTG* stat, std::uint32_t) noexcept override {
    if (stat == nullptr) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> hold(mutex_);
    *stat = STATSTG{};
    // Only the size is filled in; the other fields keep their defaults.
    stat->cbSize = bytes_.size();
    return S_OK;
  }

  HRESULT Clone(IStream** clone) noexcept override {
    if (clone != nullptr) *clone = nullptr;
    return E_NOTIMPL;
  }

  std::vector<std::uint8_t> contents() {
    std::lock_guard<std::mutex> hold(mutex_);
    return bytes_;
  }

 private:
  // Callers must already hold mutex_.
  HRESULT resize(std::uint64_t size) {
    if (size > kMaxMemoryStreamBytes) return STG_E_MEDIUMFULL;
    try {
      bytes_.resize(static_cast<std::size_t>(size));
    } catch (const std::exception&) {
      // Catches vector's length_error as well as bad_alloc.
      return STG_E_MEDIUMFULL;
    }
    return S_OK;
  }

  std::mutex mutex_;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

}  // namespace

ComPtr<IStream> create_memory_stream() {
  try {
    return ComPtr<IStream>(make_com_object<MemoryStream>().get());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Uses only IStream calls, so it works for other implementations too. The caller's position is
// noted first and put back at the end. A read that fails midway ends the copy, and the bytes
// gathered so far are returned.
std::vector<std::uint8_t> stream_contents(IStream* stream) {
  std::vector<std::uint8_t> bytes;
  if (stream == nullptr) return bytes;
  std::uint64_t kept = 0;
  std::uint64_t end = 0;
  if (FAILED(stream->Seek(0, STREAM_SEEK_CUR, &kept))) return bytes;
  // Room for the whole stream at once: a page image is not copied again at each growth.
  if (SUCCEEDED(stream->Seek(0, STREAM_SEEK_END, &end)) && end <= kMaxMemoryStreamBytes) {
    bytes.reserve(static_cast<std::size_t>(end));
  }
  if (FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr))) return bytes;
  std::uint8_t chunk[65536];
  std::uint32_t n = 0;
  while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &n)) && n != 0) bytes.insert(bytes.end(), chunk, chunk + n);
  stream->Seek(static_cast<std::int64_t>(kept), STREAM_SEEK_SET, nullptr);
  return bytes;
}

}  // namespace platform
