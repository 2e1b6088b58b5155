// The serial number refreshed on arrival.
#include "hal/usb_serial/serial_on_arrival.h"

#include <cstdio>

#include "hal/usb_serial/usb_serial_number.h"
#include "platform/text/case_fold.h"

namespace hal {

namespace {

// Decides whether the serial number of a scanner that has just arrived should replace the stored
// one. The vendor and product ids are parsed from the symbolic name and the driver key is cut from
// the device key path; together they pick the device in the USB walk.
std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

std::optional<UsbIdentity> UsbIdentityOf(std::string_view symbolic_name, std::string_view device_key_path) {
  const std::string lower = AsciiLower(symbolic_name);
  const std::size_t at = lower.find("vid_");
  if (at == std::string::npos) return std::nullopt;
  // "vid_1a2b&pid_3c4d" is 17 characters; the cut keeps %X, which has no width, from reading on
  // into what follows.
  const std::string ids = lower.substr(at, 17);
  unsigned vid = 0;
  unsigned pid = 0;
  // "vid_12345&pid_678" does scan, but 0x12345 exceeds 16 bits and is refused rather than
  // truncated.
  if (std::sscanf(ids.c_str(), "vid_%X&pid_%X", &vid, &pid) != 2 || vid > 0xFFFF || pid > 0xFFFF) return std::nullopt;
  UsbIdentity identity;
  identity.vid = static_cast<std::uint16_t>(vid);
  identity.pid = static_cast<std::uint16_t>(pid);
  const std::size_t brace = device_key_path.find('{');
  // Without a brace the ids are still returned, with an empty driver key.
  if (brace != std::string_view::npos) identity.driver_key = std::string(device_key_path.substr(brace));
  return identity;
}

std::optional<std::string> SerialNumberOnArrival(platform::usb::UsbTopology& topology, std::string_view symbolic_name,
                                                 std::string_view device_key_path, std::string_view stored) {
  std::optional<UsbIdentity> identity = UsbIdentityOf(symbolic_name, device_key_path);
  if (!identity) return std::nullopt;
  const std::string serial = GetUsbSerialNumber(topology, identity->vid, identity->pid, identity->driver_key);
  if (serial.empty() || platform::iequals(serial, stored)) return std::nullopt;
  return AsciiLower(serial);
}

}  // namespace hal
