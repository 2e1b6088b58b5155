// The stage list: build, page start, per-packet chain, parameter updates.
#include "oemdriver/imageproc/image_process_stage_list.h"

#include <cstring>

#include "oemdriver/imageproc/simd_flags.h"
#include "oemdriver/imageproc/stage_alloc.h"

namespace oemdriver::imageproc {

// Builds a chain of stages from a model's list and pushes packets through it. Setup copies the
// parameter blocks into one shared array and initialises the stages in order; BeginPage and
// Process then walk the first initialised_ stages, each output becoming the next input. The first
// stage to report a status ends the walk, and its codes become the list's. One non-recursive mutex
// is held while stage functions run, so a stage must not call back into a locking method of its
// list.
ImageProcessStageList::ImageProcessStageList(std::optional<std::uint32_t> simd_flags)
    : simd_override_(simd_flags) {}

ImageProcessStageList::~ImageProcessStageList() { Clear(); }

// StageExit runs before Private and OutputBuffer are freed, so it can still use both. Takes no
// lock itself, because Setup already holds the mutex.
void ImageProcessStageList::Clear() {
  for (std::uint32_t i = 0; i < initialised_; ++i) {
    ImageProcessStage& stage = stages_[i];
    if (rows_[i]->StageExit != nullptr) rows_[i]->StageExit(stage);
    stage.Private.reset();
    stage.OutputBuffer.reset();
  }
  initialised_ = 0;
  stage_count_ = 0;
  stages_.reset();
  params_.reset();
  rows_.reset();
}

void ImageProcessStageList::Fail(std::uint32_t status, std::uint32_t error) {
  status_ = status;
  error_ = error;
}

bool ImageProcessStageList::Setup(std::uint32_t count, const ImageProcessEntry* entries) {
  return Setup(count, entries, ImageProcessStageTable());
}

bool ImageProcessStageList::Setup(std::uint32_t count, const ImageProcessEntry* entries,
                                  std::span<const ImageProcessStageRow> table) {
  std::lock_guard lock(mutex_);
  Clear();
  status_ = error_ = 0;
  // Cleared first, so each early return below leaves a list that BeginPage and Process refuse
  // until a later Setup succeeds.
  ready_ = false;
  simd_flags_ = simd_override_ ? *simd_override_ : ReadSimdFlags();
  if (count == 0) {
    ready_ = true;
    return true;
  }
  if (entries == nullptr) {
    Fail(kStatusBadStage, kErrorBadParameter);
    return false;
  }
  stages_ = AllocateArray<ImageProcessStage>(count);
  rows_ = AllocateArray<const ImageProcessStageRow*>(count);
  if (!stages_ || !rows_) {
    Fail(kStatusOutOfMemory, kErrorOutOfMemory);
    stages_.reset();
    rows_.reset();
    return false;
  }
  stage_count_ = count;
  std::size_t total = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    rows_[i] = FindStageRow(table, entries[i].StageId);
    // Every entry is checked before the first StageInit runs, so a bad one leaves no stage to
    // exit.
    if (rows_[i] == nullptr || (rows_[i]->ParamSize > 0 && entries[i].Params == nullptr)) {
      Fail(kStatusBadStage, kErrorBadParameter);
      return false;
    }
    total += rows_[i]->ParamSize;
  }
  params_ = AllocateArray<std::uint8_t>(total == 0 ? 1 : total);
  if (!params_) {
    Fail(kStatusOutOfMemory, kErrorOutOfMemory);
    return false;
  }
  std::size_t offset = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    ImageProcessStage& stage = stages_[i];
    stage.SimdFlags = simd_flags_;
    // Blocks are packed without alignment: sizes 4, 40 and 8 start at offsets 0, 4 and 44. Doubles
    // inside a block may therefore be misaligned, and stages must read them bytewise, as
    // param_io::Load does.
    stage.Params = params_.get() + offset;
    if (rows_[i]->ParamSize > 0) std::memcpy(stage.Params, entries[i].Params, rows_[i]->ParamSize);
    offset += rows_[i]->ParamSize;
    // Counted before StageInit, so that Clear also exits and frees a stage whose init failed
    // halfway.
    initialised_ = i + 1;
    rows_[i]->StageInit(stage);
    if (stage.Status != 0) {
      Fail(stage.Status, stage.Error);
      return false;
    }
  }
  ready_ = true;
  return true;
}

bool ImageProcessStageList::BeginPage() {
  std::lock_guard lock(mutex_);
  if (!ready_) return false;
  for (std::uint32_t i = 0; i < initialised_; ++i) {
    rows_[i]->StageBeginPage(stages_[i]);
    if (stages_[i].Status != 0) {
      Fail(stages_[i].Status, stages_[i].Error);
      return false;
    }
  }
  return true;
}

bool ImageProcessStageList::Process(const std::uint8_t* input, std::uint32_t size, const std::uint8_t** output,
                                    std::uint32_t* output_size) {
  std::lock_guard lock(mutex_);
  if (!ready_) {
    *output = nullptr;
    *output_size = 0;
    return false;
  }
  const std::uint8_t* current = input;
  std::uint32_t current_size = size;
  for (std::uint32_t i = 0; i < initialised_; ++i) {
    ImageProcessStage& stage = stages_[i];
    stage.Input = current;
    stage.InputSize = current_size;
    stage.OutputSize = 0;
    rows_[i]->StageProcess(stage);
    if (stage.Status != 0) {
      Fail(stage.Status, stage.Error);
      *output = nullptr;
      *output_size = 0;
      return false;
    }
    // A stage that yields no bytes does not end the chain; the next one still runs, with InputSize
    // 0.
    current = stage.Output;
    current_size = stage.OutputSize;
  }
  *output = current;
  *output_size = current_size;
  return true;
}

bool ImageProcessStageList::UpdateParameters(std::uint32_t count, const ImageProcessEntry* entries) {
  std::lock_guard lock(mutex_);
  bool ok = true;
  for (std::uint32_t i = 0; i < initialised_; ++i) {
    // An entry must match the stage at the same index by id. One that doesn't leaves the old block
    // in place and does not make the result false. StageInit is not run again.
    if (i < count && entries != nullptr && entries[i].StageId == rows_[i]->Id && entries[i].Params != nullptr) {
      std::memcpy(stages_[i].Params, entries[i].Params, rows_[i]->ParamSize);
    }
    if (stages_[i].Status != 0) {
      Fail(stages_[i].Status, stages_[i].Error);
      ok = false;
    }
  }
  return ok;
}

bool ImageProcessStageList::GetStageOutput(std::uint32_t index, std::uint32_t* size, const std::uint8_t** output) {
  std::lock_guard lock(mutex_);
  if (index >= initialised_ || stages_[index].Status != 0) {
    *size = 0;
    *output = nullptr;
    return false;
  }
  *size = stages_[index].OutputSize;
  *output = stages_[index].Output;
  return true;
}

std::uint32_t ImageProcessStageList::StageId(std::uint32_t index) const {
  // Rows start out null, so after a Setup that stopped at an unknown id, that index and the later
  // ones give 0.
  return index < stage_count_ && rows_[index] != nullptr ? rows_[index]->Id : 0;
}

}  // namespace oemdriver::imageproc
