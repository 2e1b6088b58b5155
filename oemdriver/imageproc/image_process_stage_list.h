// One side's chain of image stages: built from a model's stage list, fed one
// packet at a time by the image-processing thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "oemdriver/imageproc/image_process_stage.h"
#include "oemdriver/imageproc/stage_table.h"

namespace oemdriver::imageproc {

// A model's description of one stage: the id and, 8 bytes from the start, the
// stage's parameter block.
struct ImageProcessEntry {
  std::uint32_t StageId = 0;
  alignas(8) const void* Params = nullptr;
};
static_assert(offsetof(ImageProcessEntry, Params) == 8);

class ImageProcessStageList {
 public:
  // `simd_flags` replaces the processor probe (tests choose a variant with it).
  explicit ImageProcessStageList(std::optional<std::uint32_t> simd_flags = std::nullopt);
  ~ImageProcessStageList();
  ImageProcessStageList(const ImageProcessStageList&) = delete;
  ImageProcessStageList& operator=(const ImageProcessStageList&) = delete;

  // Finds and initialises every stage; false with Status()/Error() set when an
  // id is unknown, a block is refused or memory runs out.
  bool Setup(std::uint32_t count, const ImageProcessEntry* entries);
  // The same against another table (tests).
  bool Setup(std::uint32_t count, const ImageProcessEntry* entries, std::span<const ImageProcessStageRow> table);

  // Start of a page: every stage resets its page state.
  bool BeginPage();

  // Runs the chain over one packet of whole lines. The output stays valid
  // until the next call; with no stages it is the input itself.
  bool Process(const std::uint8_t* input, std::uint32_t size, const std::uint8_t** output,
               std::uint32_t* output_size);

  // Copies new parameter blocks over the stages' copies. Safe to call from
  // another thread while packets are processed: it waits for the packet.
  bool UpdateParameters(std::uint32_t count, const ImageProcessEntry* entries);

  // The last output of stage `index` (raw dumps).
  bool GetStageOutput(std::uint32_t index, std::uint32_t* size, const std::uint8_t** output);

  std::uint32_t SimdFlags() const { return simd_flags_; }
  std::uint32_t StageCount() const { return stage_count_; }
  std::uint32_t StageId(std::uint32_t index) const;
  std::uint32_t Status() const { return status_; }
  std::uint32_t Error() const { return error_; }

 private:
  void Clear();
  void Fail(std::uint32_t status, std::uint32_t error);

  std::mutex mutex_;
  std::optional<std::uint32_t> simd_override_;
  std::uint32_t simd_flags_ = 0;
  std::uint32_t stage_count_ = 0;
  std::unique_ptr<ImageProcessStage[]> stages_;
  std::unique_ptr<std::uint8_t[]> params_;
  std::unique_ptr<const ImageProcessStageRow*[]> rows_;
  std::uint32_t initialised_ = 0;  // stages whose StageInit ran
  bool ready_ = true;              // false after a failed Setup
  std::uint32_t status_ = 0;
  std::uint32_t error_ = 0;
};

}  // namespace oemdriver::imageproc
