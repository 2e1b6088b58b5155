// What the IO thread needs of the pipes it writes: packets in order, the
// page count, and the flow control that holds the scanner back.
#pragma once

#include <cstdint>

namespace oem {

class PacketSink {
 public:
  virtual ~PacketSink() = default;
  // False when the pipe can take no more (its job ended or it failed).
  virtual bool Write(std::uint32_t count, const void* source) = 0;
  virtual void IncreasePageCount() = 0;
  virtual bool IsHighUsage() = 0;
  virtual bool WaitLowUsage() = 0;
};

template <typename Pipe>
class PipeSink final : public PacketSink {
 public:
  explicit PipeSink(Pipe& pipe) : pipe_(pipe) {}
  bool Write(std::uint32_t count, const void* source) override { return pipe_.Write(count, source); }
  void IncreasePageCount() override { pipe_.IncreasePageCount(); }
  bool IsHighUsage() override { return pipe_.IsHighUsage(); }
  bool WaitLowUsage() override { return pipe_.WaitLowUsage(); }

 private:
  Pipe& pipe_;
};

}  // namespace oem
