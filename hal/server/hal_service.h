// The HAL's two ways of serving its coclass: as a service (ServiceMain under
// the service dispatcher, with the device-on event, device, power and session
// events and the background scanner object) and as a local server.
#pragma once

#include <cstdint>
#include <string>

#include "hal/process/instance_identity.h"
#include "platform/sync/kernel_objects.h"

namespace hal {

struct DeviceValues {
  std::string firmware_updater;
  std::string friendly_name;
  std::string symbolic_name;
  std::string device_instance_id;
};

DeviceValues ReadStartDeviceValues(const HalIdentity& identity);

// NoButtonPoll's value that leaves out the background scanner object.
inline constexpr std::uint32_t kNoButtonPoll = 0x4477;

// Runs the service dispatcher with ServiceMain; the dispatcher's error, or
// the service's exit code.
std::uint32_t RunHalService(const HalIdentity& identity, DeviceValues& values, const platform::Event& stop_event);

// Serves as a local server until the last client is gone.
std::uint32_t RunHalLocalServer(const HalIdentity& identity, DeviceValues& values, const platform::Event& stop_event);

}  // namespace hal
