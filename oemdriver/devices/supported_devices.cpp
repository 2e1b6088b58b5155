// The rows of the supported-device and transport tables.
#include "oemdriver/devices/supported_devices.h"

#include <array>

#include "oemdriver/command/asic_io.h"
#include "oemdriver/model/scanner.h"

namespace oem {

namespace {

std::vector<FullDeviceRecord> EnumerateUsb(const IoTimings& timings) {
  // The callback applies the same table lookup that the callers of the transport table repeat on
  // the returned records.
  return CAsicIO::GetDeviceList(timings, [](const FullDeviceRecord& record) { return FindSupportedRow(record) != nullptr; });
}

DeviceIdentity Duneskipper9XRow() {
  DeviceIdentity row;
  row.name = "CDuneskipper9X";
  row.kind = kDeviceKindUsb;
  // Only the first two ids count for the USB kind. The row sets no serial, so it fits units with
  // any serial or none.
  row.ids = {kDune9xVendorId, kDune9xProductId, 0, 0};
  row.factory = &CreateDuneskipper9X;
  return row;
}

constexpr std::array<IoFactoryRow, 1> kIoFactoryRows{{{&EnumerateUsb, &CreateAsicIO}}};

}  // namespace

std::span<const DeviceIdentity> SupportedDeviceTable() {
  // Built on the first call and kept until the program ends, so row pointers from FindSupportedRow
  // stay valid and can be compared by address.
  static const std::array<DeviceIdentity, 1> rows{Duneskipper9XRow()};
  return rows;
}

const DeviceIdentity* FindSupportedRow(const FullDeviceRecord& record) {
  for (const DeviceIdentity& row : SupportedDeviceTable()) {
    if (MatchesRecord(row, record)) return &row;
  }
  return nullptr;
}

std::span<const IoFactoryRow> IoFactoryTable() { return kIoFactoryRows; }

}  // namespace oem
