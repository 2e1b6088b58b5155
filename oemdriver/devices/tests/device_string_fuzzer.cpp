// Device strings from callers: parsed, written back and matched.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "oemdriver/devices/device_identity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const oem::DeviceIdentity identity = oem::ParseDeviceString(text);
  oem::FullDeviceRecord record;
  record.SetKind(identity.kind);
  record.SetVendorId(identity.ids[0]);
  record.SetProductId(identity.ids[1]);
  record.SetSerial(identity.serial);
  const bool matches = oem::MatchesRecord(identity, record);
  // A well-formed USB identity always matches the record built from it.
  if (identity.well_formed && identity.kind == oem::kDeviceKindUsb && !matches) __builtin_trap();
  (void)oem::DescribeIdentity(identity);
  (void)oem::WriteDeviceString(record);
  return 0;
}
