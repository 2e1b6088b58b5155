// Grow-only output buffers: a stage's buffer is reused from packet to packet.
#include "oemdriver/imageproc/image_process_stage.h"

#include <limits>
#include <new>

#include "oemdriver/imageproc/stage_alloc.h"
#include "platform/memory/map_in.h"

namespace oemdriver::imageproc {

bool EnsureOutput(ImageProcessStage& stage, std::uint64_t size) {
  const std::uint64_t needed = size + 32;
  if (needed <= stage.OutputCapacity) return true;
  if (needed > std::numeric_limits<std::uint32_t>::max()) {
    stage.FailOutOfMemory();
    return false;
  }
  stage.OutputBuffer.reset();
  stage.Output = nullptr;
  stage.OutputCapacity = 0;
  auto buffer = AllocateBytes(static_cast<std::size_t>(needed));
  if (!buffer) {
    stage.FailOutOfMemory();
    return false;
  }
  // The stage writes it before the next packet: its pages mapped in one
  // call, not faulted in one at a time by the stage's first pass.
  platform::map_in(buffer.get(), static_cast<std::size_t>(needed));
  auto address = reinterpret_cast<std::uintptr_t>(buffer.get());
  const std::uintptr_t aligned = (address + 15) & ~std::uintptr_t{15};
  stage.Output = buffer.get() + (aligned - address);
  stage.OutputBuffer = std::move(buffer);
  stage.OutputCapacity = static_cast<std::uint32_t>(needed);
  return true;
}

}  // namespace oemdriver::imageproc
