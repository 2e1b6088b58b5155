// The host side of the bridge protocol: the exchange shapes through which a
// command block, its data, the status word, the information record and the
// memory read pass, with the host's three tries per step. The device probe
// asks with them; the tests play them against the emulated device.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "emulator/probe/loaded_bridge.h"

namespace emulator {

struct Exchange {
  bool ok = false;                // everything succeeded and the status word was 0
  bool transport_failed = false;  // a step failed all its tries
  int error = 0;                  // errno of the last failed call
  std::uint32_t status_word = 0;
  std::vector<std::uint8_t> data;   // data-in
  std::vector<std::uint8_t> sense;  // REQUEST SENSE reply after a nonzero status word
  std::uint32_t info_status = 0;    // image exchange: status of the last information record
  std::uint32_t block_size = 0;     // image exchange: bytes the record announced
};

class Exchanger {
 public:
  Exchanger(const BridgeEntryPoints& api, std::int32_t handle) : api_(api), handle_(handle) {}

  // Command block and data-out in one transfer; data-in; status word;
  // REQUEST SENSE when the status word is nonzero.
  Exchange do_io(std::span<const std::uint8_t> cdb, std::span<const std::uint8_t> data_out, std::uint32_t receive);
  // Command block; information records until one is not "not ready"; the
  // memory read of the block; status word.
  Exchange do_image(std::span<const std::uint8_t> cdb, std::uint32_t receive);
  // One try each: command block alone, then data-in or a second transfer
  // with the data-out, then the status word (not judged).
  Exchange do_simple_io(std::span<const std::uint8_t> cdb, std::uint32_t receive,
                        std::span<const std::uint8_t> data_out = {});

 private:
  template <typename Call>
  bool tries(int count, Call call, Exchange& result);
  void read_status_and_sense(std::span<const std::uint8_t> cdb, Exchange& result);

  const BridgeEntryPoints& api_;
  std::int32_t handle_;
};

// Command blocks the probe and the tests use.
std::vector<std::uint8_t> inquiry_cdb(std::uint8_t allocation, std::uint8_t lun = 0);
std::vector<std::uint8_t> read10_cdb(std::uint8_t type, std::uint16_t qualifier, std::uint32_t length);
std::vector<std::uint8_t> send10_cdb(std::uint8_t type, std::uint16_t qualifier, std::uint32_t length);

}  // namespace emulator
