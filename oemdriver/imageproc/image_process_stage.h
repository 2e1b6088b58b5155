// The context every image stage works on, the stage entry-point shape and the
// output-buffer helper that all stages share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace oemdriver::imageproc {

// Status pairs the stages and lists report.
inline constexpr std::uint32_t kStatusBadStage = 151;      // with kErrorBadParameter
inline constexpr std::uint32_t kErrorBadParameter = 2005;
inline constexpr std::uint32_t kStatusOutOfMemory = 152;   // with kErrorOutOfMemory
inline constexpr std::uint32_t kErrorOutOfMemory = 2006;
inline constexpr std::uint32_t kStatusSensorStateMemory = 123;  // no error code

// Page state a stage allocates in its StageInit; the list frees it.
struct StagePrivate {
  virtual ~StagePrivate() = default;
};

struct ImageProcessStage {
  std::uint8_t* Params = nullptr;  // the stage's own copy of its parameter block
  std::unique_ptr<StagePrivate> Private;
  std::uint32_t InputSize = 0;
  const std::uint8_t* Input = nullptr;
  std::uint32_t OutputCapacity = 0;
  std::uint32_t OutputSize = 0;
  std::uint8_t* Output = nullptr;  // 16-byte aligned inside OutputBuffer
  std::unique_ptr<std::uint8_t[]> OutputBuffer;
  std::uint32_t Status = 0;
  std::uint32_t Error = 0;
  std::uint32_t SimdFlags = 0;

  void Fail(std::uint32_t status, std::uint32_t error) {
    Status = status;
    Error = error;
  }
  void FailBadParameter() { Fail(kStatusBadStage, kErrorBadParameter); }
  void FailOutOfMemory() { Fail(kStatusOutOfMemory, kErrorOutOfMemory); }

  template <class State>
  State& PrivateAs() {
    return static_cast<State&>(*Private);
  }
};

using StageEntryPoint = void (*)(ImageProcessStage&);

// Makes room for `size` output bytes, keeping the buffer when it already fits.
// False (with the context's status set) when memory runs out; the stage then
// returns at once.
bool EnsureOutput(ImageProcessStage& stage, std::uint64_t size);

}  // namespace oemdriver::imageproc
