// Requests as the HAL's stub reads them off a connection: any method and
// any bytes reach the HAL only whole and checked; nothing is read past the
// frame, nothing leaks.
#include <cstddef>
#include <cstdint>
#include <span>

#include "hal/remote/imrvhal_stub.h"
#include "hal/remote/tests/fake_hal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  auto method = static_cast<std::uint16_t>(data[0] | data[1] << 8);
  static platform::ComPtr<hal::testing::FakeHal> fake = platform::make_com_object<hal::testing::FakeHal>();
  hal::ImrvhalStub stub{platform::ComPtr<hal::IMRVHAL>(fake.get())};
  platform::remote::WireReader in(std::span<const std::uint8_t>(data + 2, size - 2));
  platform::remote::WireWriter out;
  stub.invoke(method, in, out);
  return 0;
}
