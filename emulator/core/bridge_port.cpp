// The vendor-command phase machine of one device.
#include "emulator/core/bridge_port.h"

#include <algorithm>
#include <cerrno>

#include "emulator/core/byte_order.h"
#include "platform/usb_bridge/nvusb_abi.h"

namespace emulator {

const char* phase_name(Phase phase) {
  switch (phase) {
    case Phase::kIdle: return "idle";
    case Phase::kAwaitDataOut: return "await-data-out";
    case Phase::kDataIn: return "data-in";
    case Phase::kImageBlock: return "image-block";
    case Phase::kStatus: return "status";
  }
  return "?";
}

void BridgePort::reset() {
  phase_ = Phase::kIdle;
  pending_cdb_.clear();
  pending_out_ = 0;
  data_in_.clear();
  block_address_ = 0;
  line_bytes_ = 0;
  end_of_page_ = false;
  ready_at_.reset();
}

CallResult BridgePort::out_of_phase(int error) {
  ++protocol_errors_;
  return CallResult::failure(error);
}

void BridgePort::run(std::span<const std::uint8_t> cdb, std::span<const std::uint8_t> data_out) {
  CommandOutcome outcome = device_.execute(cdb, data_out);
  good_ = outcome.good;
  data_in_ = std::move(outcome.data_in);
  line_bytes_ = outcome.line_bytes;
  end_of_page_ = outcome.end_of_page;
  ready_at_ = outcome.ready_at;
  // An image block may come with a CHECK CONDITION after it (a multifeed
  // that lets reading go on): the data are still read first.
  phase_ = !data_in_.empty() ? Phase::kDataIn : Phase::kStatus;
}

void BridgePort::finish_with_status(bool good) {
  good_ = good;
  data_in_.clear();
  line_bytes_ = 0;
  end_of_page_ = false;
  ready_at_.reset();
  phase_ = Phase::kStatus;
}

CallResult BridgePort::send_transfer(std::span<const std::uint8_t> bytes) {
  if (phase_ == Phase::kAwaitDataOut) {
    if (bytes.size() == pending_out_) {
      const std::vector<std::uint8_t> cdb = std::move(pending_cdb_);
      pending_cdb_.clear();
      run(cdb, bytes);
      return CallResult::success();
    }
    if (bytes.size() < kCdbSize) {
      // Data-out of the wrong length for the pending block.
      device_.reject_length_mismatch(pending_cdb_);
      pending_cdb_.clear();
      finish_with_status(false);
      return CallResult::success();
    }
    // Otherwise a new command block replaces the pending one.
  }
  if (bytes.size() < kCdbSize) return out_of_phase(EINVAL);  // not a command block: nothing changes
  if (phase_ != Phase::kIdle) ++abandoned_;

  const auto cdb = bytes.first(kCdbSize);
  const auto data = bytes.subspan(kCdbSize);
  const std::uint32_t expected = ScsiDevice::data_out_length(cdb);
  if (data.size() == expected) {
    run(cdb, data);
  } else if (data.empty()) {
    pending_cdb_.assign(cdb.begin(), cdb.end());
    pending_out_ = expected;
    phase_ = Phase::kAwaitDataOut;
  } else {
    device_.reject_length_mismatch(cdb);
    finish_with_status(false);
  }
  return CallResult::success();
}

CallResult BridgePort::receive_transfer(std::span<std::uint8_t> out) {
  if (phase_ == Phase::kStatus && !good_) return CallResult::failure(EIO);  // a failed command has no data phase
  if (phase_ != Phase::kDataIn && phase_ != Phase::kImageBlock) return out_of_phase(EINVAL);
  // The host gets exactly what it asks for: the data, then zeros. It asks 2
  // bytes for its 1-byte reads, and a shorter answer cannot pass this call.
  const std::size_t n = std::min(out.size(), data_in_.size());
  std::copy_n(data_in_.begin(), n, out.begin());
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), 0);
  return CallResult::success();
}

CallResult BridgePort::receive_status(std::span<std::uint8_t> out) {
  if (out.size() != 4) return out_of_phase(EINVAL);
  if (phase_ == Phase::kIdle || phase_ == Phase::kAwaitDataOut) return out_of_phase(EINVAL);
  // 0: good; 2: CHECK CONDITION, sense waiting for REQUEST SENSE.
  put_le32(out, 0, good_ ? 0 : 2);
  phase_ = Phase::kIdle;
  data_in_.clear();
  return CallResult::success();
}

CallResult BridgePort::receive_info(std::span<std::uint8_t> out, const InfoOverride* forced) {
  if (out.size() != NVUSB_INFO_SIZE) return out_of_phase(EINVAL);
  if (phase_ == Phase::kIdle || phase_ == Phase::kAwaitDataOut) return out_of_phase(EINVAL);
  std::fill(out.begin(), out.end(), 0);

  std::uint32_t status = NVUSB_INFO_READY;
  std::optional<std::uint32_t> address;
  if (forced != nullptr) {
    status = forced->status;
    address = forced->address;
  } else if (end_of_page_) {
    // End of page: no data, the line size in Count2; the command is over.
    put_le32(out, NVUSB_INFO_OFFSET_STATUS, NVUSB_INFO_END_OF_PAGE);
    put_le32(out, NVUSB_INFO_OFFSET_COUNT2, line_bytes_);
    reset();
    return CallResult::success();
  }
  if (forced == nullptr && ready_at_ && std::chrono::steady_clock::now() < *ready_at_) {
    status = NVUSB_INFO_NOT_READY;  // a paced device has not scanned these lines yet
  }
  if (status == NVUSB_INFO_NOT_READY) {
    put_le32(out, NVUSB_INFO_OFFSET_STATUS, status);
    return CallResult::success();  // not ready yet: the host polls again
  }
  if (status != NVUSB_INFO_READY) {
    // Aborted, end of page or an error value ends the command: the host
    // reads no status word after it.
    put_le32(out, NVUSB_INFO_OFFSET_STATUS, status);
    reset();
    return CallResult::success();
  }

  put_le32(out, NVUSB_INFO_OFFSET_STATUS, status);
  if (phase_ == Phase::kImageBlock && !address) {
    address = block_address_;  // the same block again: a retry consumes nothing
  } else if (!address) {
    address = data_in_.empty() ? 0u : next_address_;
  }
  if (*address == 0 || data_in_.empty()) {
    // Status 1 with address 0: no data. The counts are 0 too, so every
    // reader takes the block as empty.
    phase_ = Phase::kStatus;
    return CallResult::success();
  }
  if (phase_ != Phase::kImageBlock || *address != block_address_) {
    block_address_ = *address;
    if (block_address_ == next_address_) {
      // Rolling, never 0.
      next_address_ += 0x00100000;
      if (next_address_ == 0) next_address_ = 0x00100000;
    }
  }
  // Image data as (lines, bytes a line); other data as one line of n bytes.
  const auto size = static_cast<std::uint32_t>(data_in_.size());
  const bool lines = line_bytes_ != 0 && size % line_bytes_ == 0;
  put_le32(out, NVUSB_INFO_OFFSET_COUNT1, lines ? size / line_bytes_ : 1);
  put_le32(out, NVUSB_INFO_OFFSET_COUNT2, lines ? line_bytes_ : size);
  if (forced != nullptr && forced->count1) put_le32(out, NVUSB_INFO_OFFSET_COUNT1, *forced->count1);
  put_le32(out, NVUSB_INFO_OFFSET_ADDR, block_address_);
  phase_ = Phase::kImageBlock;
  return CallResult::success();
}

CallResult BridgePort::memory_read(std::uint32_t address, std::span<std::uint8_t> out) {
  if (phase_ != Phase::kImageBlock || address != block_address_ || out.size() > data_in_.size()) {
    return out_of_phase(EINVAL);
  }
  // The block stays readable until the status word is read.
  std::copy_n(data_in_.begin(), out.size(), out.begin());
  return CallResult::success();
}

}  // namespace emulator
