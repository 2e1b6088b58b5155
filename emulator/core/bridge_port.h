// The bridge side of one device: the vendor-command phases through which a
// command block, its data, the status word, the image-data information record
// and the memory read of the pending block pass. A failed call changes
// nothing, so the host's retry finds the same command, data and status.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "emulator/core/scsi_device.h"

namespace emulator {

enum class Phase {
  kIdle,           // ready for a command block
  kAwaitDataOut,   // block received, its data-out comes in a second transfer
  kDataIn,         // command executed, data-in waiting
  kImageBlock,     // data-in announced by an information record, readable by address
  kStatus          // command executed, only the status word is left
};
const char* phase_name(Phase phase);

// Result of one bridge call: success, or the errno a failure sets.
struct CallResult {
  bool ok = true;
  int error = 0;
  static CallResult success() { return {true, 0}; }
  static CallResult failure(int error) { return {false, error}; }
};

// A forced information record (test fault): its status, and for status 1 the
// address to announce.
struct InfoOverride {
  std::uint32_t status = 1;
  std::optional<std::uint32_t> address;
  // Count1 to announce instead of the block's: fewer lines (a short
  // transfer) or more than the READ asked for (oversize).
  std::optional<std::uint32_t> count1;
};

class BridgePort {
 public:
  explicit BridgePort(ScsiDevice& device) : device_(device) {}

  CallResult send_transfer(std::span<const std::uint8_t> bytes);             // SetData(0)
  CallResult receive_transfer(std::span<std::uint8_t> out);                  // GetData(0)
  CallResult receive_status(std::span<std::uint8_t> out);                    // GetData(1)
  CallResult receive_info(std::span<std::uint8_t> out, const InfoOverride* forced);  // GetData(2)
  CallResult memory_read(std::uint32_t address, std::span<std::uint8_t> out);

  // A new plug generation: whatever was in flight is gone.
  void reset();

  Phase phase() const { return phase_; }
  // Calls that came in a phase that does not accept them.
  std::uint32_t protocol_errors() const { return protocol_errors_; }
  // Command blocks that arrived while an earlier command was unfinished.
  std::uint32_t abandoned_commands() const { return abandoned_; }

 private:
  CallResult out_of_phase(int error);
  void run(std::span<const std::uint8_t> cdb, std::span<const std::uint8_t> data_out);
  void finish_with_status(bool good);

  ScsiDevice& device_;
  Phase phase_ = Phase::kIdle;
  std::vector<std::uint8_t> pending_cdb_;
  std::uint32_t pending_out_ = 0;
  bool good_ = true;
  std::vector<std::uint8_t> data_in_;
  std::uint32_t line_bytes_ = 0;
  bool end_of_page_ = false;
  std::optional<std::chrono::steady_clock::time_point> ready_at_;  // paced data: not ready before
  std::uint32_t block_address_ = 0;
  std::uint32_t next_address_ = 0x00100000;
  std::uint32_t protocol_errors_ = 0;
  std::uint32_t abandoned_ = 0;
};

}  // namespace emulator
