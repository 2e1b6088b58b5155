// The firmware port over a bridge connection of its own to one device.
#pragma once

#include "oemdriver/firmware/firmware_download.h"
#include "oemdriver/transport/nt96226.h"

namespace oem {

class BridgeFirmwarePort : public FirmwarePort {
 public:
  explicit BridgeFirmwarePort(std::int32_t handle);
  // Whether the bridge was loaded and the device connected.
  bool connected() const { return connected_; }
  bool GetData(std::uint8_t request, FirmwareReply& reply) override;
  bool SetData(std::uint8_t request, std::span<const std::uint8_t> data) override;

 private:
  CNT96226 transport_;
  std::int32_t handle_;
  bool connected_ = false;
};

}  // namespace oem
