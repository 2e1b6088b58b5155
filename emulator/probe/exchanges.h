// The host side of the bridge protocol: the exchange shapes through which a
// command block, its data, the status word, the information record and the
// memory read pass, with the host's three tries per step, and the probe of
// attached devices. The main job lists devices with it; the tests play it
// against the emulated device.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "emulator/probe/loaded_bridge.h"
#include "platform/base/win_error.h"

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

struct ProbedDevice {
  std::int32_t handle = 0;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  bool supported = false;  // the DUNE9X ids
  bool answered = false;   // INQUIRY and NVM were read
  bool locked = false;     // its lock came within the wait (else it is busy)
  // Its lock could not be made at all (not busy): why.
  platform::Win32Error lock_error = platform::kErrorSuccess;
  std::string vendor;
  std::string product;
  std::string serial;
};

// Enumerates (taking at most 26 handles, as the host does), connects and
// probes every reported device under its cross-process lock, waiting for
// the lock up to `lock_wait_ms` (the OEM library's own wait).
std::vector<ProbedDevice> probe_devices(const BridgeEntryPoints& api, std::uint32_t lock_wait_ms = 10000);

// Command blocks the probe and the tests use.
std::vector<std::uint8_t> inquiry_cdb(std::uint8_t allocation, std::uint8_t lun = 0);
std::vector<std::uint8_t> read10_cdb(std::uint8_t type, std::uint16_t qualifier, std::uint32_t length);
std::vector<std::uint8_t> send10_cdb(std::uint8_t type, std::uint16_t qualifier, std::uint32_t length);

}  // namespace emulator
