// The supported-device table (models the library drives, with their model
// factories) and the transport table (enumerate and open functions).
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "oemdriver/command/io_object.h"
#include "oemdriver/devices/device_identity.h"

namespace oem {

// The rows before the end row (kind 0).
std::span<const DeviceIdentity> SupportedDeviceTable();
// The first supported row that matches a record, or none.
const DeviceIdentity* FindSupportedRow(const FullDeviceRecord& record);

struct IoFactoryRow {
  // The attached devices' full records.
  std::vector<FullDeviceRecord> (*enumerate)(const IoTimings& timings);
  // An opened command object for one record, or none.
  std::unique_ptr<IoObject> (*create)(const FullDeviceRecord& record, const IoTimings& timings);
};

// The rows before the empty end row.
std::span<const IoFactoryRow> IoFactoryTable();

}  // namespace oem
