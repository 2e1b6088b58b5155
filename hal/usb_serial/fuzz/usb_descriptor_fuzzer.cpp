// Descriptors as a device might send them, read alone and through the walk:
// the input is split into a device descriptor, the language list and the
// serial string of one scanner on a root hub.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hal/usb_serial/tests/fake_usb_tree.h"
#include "hal/usb_serial/usb_descriptors.h"
#include "hal/usb_serial/usb_serial_number.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t first = data[0] % (size - 1);
  const std::size_t second = first + data[1] % (size - 1 - first + 1);
  const std::uint8_t* body = data + 2;
  const std::size_t length = size - 2;
  auto piece = [&](std::size_t from, std::size_t to) {
    from = std::min(from, length);
    to = std::min(to, length);
    return std::vector<std::uint8_t>(body + from, body + std::max(from, to));
  };
  const std::vector<std::uint8_t> device = piece(0, first);
  const std::vector<std::uint8_t> languages = piece(first, second);
  const std::vector<std::uint8_t> serial = piece(second, length);

  hal::ParseDeviceDescriptor(device);
  hal::FirstLanguageId(languages);
  hal::StringDescriptorText(serial);

  hal::testing::FakeUsbTree tree;
  tree.controllers[0] = "ROOT0";
  hal::testing::FakePort port;
  port.device_descriptor = device;
  port.driver_key = hal::testing::kDriverKey;
  port.descriptors[{0x0300, 0}] = languages;
  if (std::optional<std::uint16_t> language = hal::FirstLanguageId(languages); language && device.size() > 16) {
    port.descriptors[{static_cast<std::uint16_t>(0x0300 | device[16]), *language}] = serial;
  }
  tree.hubs["ROOT0"].ports = {port};
  const std::uint16_t vid = device.size() >= 12 ? static_cast<std::uint16_t>(device[8] | (device[9] << 8)) : 0;
  const std::uint16_t pid = device.size() >= 12 ? static_cast<std::uint16_t>(device[10] | (device[11] << 8)) : 0;
  hal::GetUsbSerialNumber(tree, vid, pid, hal::testing::kDriverKey);
  return 0;
}
