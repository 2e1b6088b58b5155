// The streams the progress view writes each side into, over side memory
// kept from one side to the next (side_memory.h). The encoder takes a
// finished side's bytes whole, without a copy, and gives the memory back
// once the side is written.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/stream.h"
#include "client/side_memory.h"

namespace mainjob {

// A growable stream over memory (like platform::create_memory_stream), whose
// buffer comes from and goes back to a SideMemory.
class SideStream final : public platform::ComObject<SideStream, platform::IStream> {
 public:
  // `expected`: the bytes the side will likely take (a hint, 0 for none).
  explicit SideStream(std::shared_ptr<SideMemory> memory, std::size_t expected = 0);
  ~SideStream();

  platform::HRESULT Read(void* buffer, std::uint32_t count, std::uint32_t* read) noexcept override;
  platform::HRESULT Write(const void* buffer, std::uint32_t count, std::uint32_t* written) noexcept override;
  platform::HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position) noexcept override;
  platform::HRESULT SetSize(std::uint64_t size) noexcept override;
  platform::HRESULT CopyTo(platform::IStream* target, std::uint64_t count, std::uint64_t* read,
                           std::uint64_t* written) noexcept override;
  platform::HRESULT Commit(std::uint32_t) noexcept override { return platform::S_OK; }
  platform::HRESULT Revert() noexcept override { return platform::S_OK; }
  platform::HRESULT LockRegion(std::uint64_t, std::uint64_t, std::uint32_t) noexcept override;
  platform::HRESULT UnlockRegion(std::uint64_t, std::uint64_t, std::uint32_t) noexcept override;
  platform::HRESULT Stat(platform::STATSTG* stat, std::uint32_t flags) noexcept override;
  platform::HRESULT Clone(platform::IStream** clone) noexcept override;

  // Everything written, taken out: the stream is empty after.
  SideBytes TakeBytes();

 private:
  const std::shared_ptr<SideMemory> memory_;
  std::mutex mutex_;
  SideBytes bytes_;
  std::uint64_t position_ = 0;
};

}  // namespace mainjob
