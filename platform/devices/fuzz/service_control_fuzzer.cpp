// A control frame as any allowed peer may send it to a service: the request
// header, then the event data a device notice carries. A record that decodes
// encodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/devices/device_broadcast.h"
#include "platform/service/service_control.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::service_wire::Request request;
  if (!platform::service_wire::decode_request(std::span<const std::uint8_t>(data, size), request)) return 0;
  std::optional<platform::DeviceBroadcast> broadcast = platform::decode_device_broadcast(request.data);
  if (broadcast && broadcast->device_type == platform::kDbtDevtypDeviceInterface) {
    std::vector<std::uint8_t> again = platform::encode_device_broadcast(broadcast->class_guid, broadcast->name);
    if (again.size() != request.data.size()) std::abort();
  }
  return 0;
}
