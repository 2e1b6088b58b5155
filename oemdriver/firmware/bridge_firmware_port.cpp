// Vendor requests through the port's own bridge connection.
#include "oemdriver/firmware/bridge_firmware_port.h"

namespace oem {

// Opens a bridge connection for one device handle and carries the download's get and set requests
// over it; the first failed step ends the connecting, and without a connection each request
// returns false before reaching the transport.
BridgeFirmwarePort::BridgeFirmwarePort(std::int32_t handle) : handle_(handle) {
  connected_ = transport_.IsLoaded() && transport_.HasRequiredEntryPoints() && transport_.ConnectToDevice(handle_);
}

bool BridgeFirmwarePort::GetData(std::uint8_t request, FirmwareReply& reply) {
  return connected_ && transport_.VenderCmd_GetData(handle_, request, reply.data(), kFirmwareReplySize);
}

bool BridgeFirmwarePort::SetData(std::uint8_t request, std::span<const std::uint8_t> data) {
  return connected_ &&
         transport_.VenderCmd_SetData(handle_, request, data.data(), static_cast<std::uint32_t>(data.size()));
}

}  // namespace oem
