// IStream, in Windows' method order, and a stream over memory: what a client
// hands a producer to write page images into.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/com_ptr.h"

namespace platform {

struct ISequentialStream : IUnknown {
  using Parent = IUnknown;
  static constexpr IID kIid = guid("{0C733A30-2A1C-11CE-ADE5-00AA0044773D}");

  // S_FALSE when fewer bytes than asked were left.
  virtual HRESULT Read(void* buffer, std::uint32_t count, std::uint32_t* read) noexcept = 0;
  virtual HRESULT Write(const void* buffer, std::uint32_t count, std::uint32_t* written) noexcept = 0;

 protected:
  ~ISequentialStream() = default;
};

inline constexpr std::uint32_t STREAM_SEEK_SET = 0;
inline constexpr std::uint32_t STREAM_SEEK_CUR = 1;
inline constexpr std::uint32_t STREAM_SEEK_END = 2;

inline constexpr std::uint32_t STGTY_STREAM = 2;

struct STATSTG {
  char16_t* pwcsName = nullptr;  // never filled: streams here have no name
  std::uint32_t type = STGTY_STREAM;
  std::uint64_t cbSize = 0;
};

struct IStream : ISequentialStream {
  using Parent = ISequentialStream;
  static constexpr IID kIid = guid("{0000000C-0000-0000-C000-000000000046}");

  // STG_E_INVALIDFUNCTION for an unknown origin or a position before 0.
  virtual HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position) noexcept = 0;
  virtual HRESULT SetSize(std::uint64_t size) noexcept = 0;
  virtual HRESULT CopyTo(IStream* target, std::uint64_t count, std::uint64_t* read, std::uint64_t* written) noexcept = 0;
  virtual HRESULT Commit(std::uint32_t flags) noexcept = 0;
  virtual HRESULT Revert() noexcept = 0;
  virtual HRESULT LockRegion(std::uint64_t offset, std::uint64_t count, std::uint32_t type) noexcept = 0;
  virtual HRESULT UnlockRegion(std::uint64_t offset, std::uint64_t count, std::uint32_t type) noexcept = 0;
  virtual HRESULT Stat(STATSTG* stat, std::uint32_t flags) noexcept = 0;
  virtual HRESULT Clone(IStream** clone) noexcept = 0;

 protected:
  ~IStream() = default;
};

// The largest memory stream; writing or sizing past it is STG_E_MEDIUMFULL.
// (4 GiB, or half the address space of a 32-bit program.)
inline constexpr std::uint64_t kMaxMemoryStreamBytes =
    SIZE_MAX / 2 < (1ull << 32) ? static_cast<std::uint64_t>(SIZE_MAX / 2) : (1ull << 32);

// A new empty stream over memory, safe to use from any thread.
ComPtr<IStream> create_memory_stream();
// Everything a stream holds, read from its start (its position is kept).
std::vector<std::uint8_t> stream_contents(IStream* stream);

}  // namespace platform
