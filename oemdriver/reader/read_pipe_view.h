// What the reader needs of a read pipe: ordered reads (a null destination
// drops the bytes) and the page count it gives back.
#pragma once

#include <cstdint>

#include "oemdriver/status/status_codes.h"

namespace oem {

class ReadPipeView {
 public:
  virtual ~ReadPipeView() = default;
  // False when the pipe can deliver no more (its job ended or it failed).
  virtual bool Read(std::uint32_t count, void* destination) = 0;
  virtual void DecreasePageCount() = 0;
  // Why the pipe failed, (0, 0) when it did not (it may just have ended).
  virtual StatusPair Failure() const { return {}; }
};

// The view of any pipe with those two methods.
template <typename Pipe>
class PipeView final : public ReadPipeView {
 public:
  explicit PipeView(Pipe& pipe) : pipe_(pipe) {}
  bool Read(std::uint32_t count, void* destination) override { return pipe_.Read(count, destination); }
  void DecreasePageCount() override { pipe_.DecreasePageCount(); }
  StatusPair Failure() const override { return pipe_.Failure(); }

 private:
  Pipe& pipe_;
};

}  // namespace oem
