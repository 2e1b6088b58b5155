// Small helpers the stages share: parameter access, whole-line counts.
#pragma once

#include <cstdint>

#include "oemdriver/imageproc/image_process_stage.h"

namespace oemdriver::imageproc {

// Whole lines of `line_bytes` in `size` bytes (0 for an empty line).
inline std::uint32_t WholeLines(std::uint64_t size, std::uint64_t line_bytes) {
  return line_bytes == 0 ? 0 : static_cast<std::uint32_t>(size / line_bytes);
}

// Output of `size` bytes; false when the stage must return (status set).
inline bool PrepareOutput(ImageProcessStage& stage, std::uint64_t size) {
  if (!EnsureOutput(stage, size)) return false;
  stage.OutputSize = static_cast<std::uint32_t>(size);
  return true;
}

// Allocates the stage's private state; false (status set) when memory runs out.
template <class State>
bool InitState(ImageProcessStage& stage, std::uint32_t failure_status = kStatusOutOfMemory,
               std::uint32_t failure_error = kErrorOutOfMemory);

}  // namespace oemdriver::imageproc

#include "oemdriver/imageproc/stage_alloc.h"

namespace oemdriver::imageproc {

template <class State>
bool InitState(ImageProcessStage& stage, std::uint32_t failure_status, std::uint32_t failure_error) {
  auto state = AllocateState<State>();
  if (!state) {
    stage.Fail(failure_status, failure_error);
    return false;
  }
  stage.Private = std::move(state);
  return true;
}

}  // namespace oemdriver::imageproc
