// One device on the emulated bus, as the bus keeps it (private to the bus).
#pragma once

#include <map>
#include <optional>

#include "emulator/core/bus.h"
#include "emulator/core/firmware_update.h"

namespace emulator {

struct Bus::Device {
  Device(std::int32_t h, DeviceConfig c, const StateFolder& state)
      : handle(h),
        config(std::move(c)),
        scsi(config.serial,
             DeviceFiles(state / (config.serial.empty() ? "slot-" + std::to_string(h) : config.serial))),
        port(scsi) {}

  std::int32_t handle;
  DeviceConfig config;
  bool attached = false;
  std::uint32_t generation = 0;
  ScsiDevice scsi;
  BridgePort port;
  FirmwareUpdate firmware;
  std::map<ClientId, std::uint32_t> connections;  // client -> generation it connected in
  std::uint32_t timeout_seconds = kDefaultTimeoutSeconds;
  std::optional<InfoOverride> forced_info;
  std::uint32_t forced_info_times = 0;
  std::uint32_t blocked_calls = 0;
  // Every call that ever hung on this device (waited for its time-out).
  std::uint32_t hung_calls = 0;
  // The same by calling process, so a test can tell one program's from
  // those of a service that shares the device.
  std::map<ClientId, std::uint32_t> hung_calls_of;
  // Counted up by a control that makes the hung calls time out at once.
  std::uint32_t expiries = 0;
  // The process whose command is in flight, and calls of other processes
  // that came in the middle of it (the host's device lock should prevent
  // them; counting them lets a test prove it does).
  ClientId command_owner = 0;
  std::uint32_t interleaved_calls = 0;
  // A test's hand on the next command of one opcode: it waits before it
  // runs until let go (or the device goes away), so that the host's state
  // just before that command can be acted on.
  std::optional<std::uint8_t> hold_opcode;
  // Of a READ(10) or SEND(10), only one of this data type: another program's
  // polls of the same opcode go by.
  std::optional<std::uint8_t> hold_type;
  bool holding = false;
  std::uint32_t lets_go = 0;

  void note_call(ClientId client, bool new_command) {
    const bool in_flight = port.phase() != Phase::kIdle;
    if (in_flight && client != command_owner) ++interleaved_calls;
    if (new_command) command_owner = client;
  }
};

}  // namespace emulator
