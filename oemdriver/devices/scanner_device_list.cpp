// Building and searching the device list.
#include "oemdriver/devices/scanner_device_list.h"

#include "oemdriver/devices/supported_devices.h"

namespace oem {

void ScannerDeviceList::Rebuild(const IoTimings& timings) {
  // Node pointers handed out earlier by FindByName become invalid here.
  nodes_.clear();
  for (const IoFactoryRow& transport : IoFactoryTable()) {
    for (const FullDeviceRecord& record : transport.enumerate(timings)) {
      const DeviceIdentity* row = FindSupportedRow(record);
      if (row == nullptr) continue;
      std::unique_ptr<IoObject> io = transport.create(record, timings);
      if (!io) continue;
      // If no model can be made, leaving the iteration also releases the command object just
      // created.
      std::unique_ptr<CScanner> model = row->factory();
      if (!model) continue;
      Append(std::move(io), std::move(model), record);
    }
  }
}

void ScannerDeviceList::Append(std::unique_ptr<IoObject> io, std::unique_ptr<CScanner> model,
                               const FullDeviceRecord& record) {
  // Each node has its own allocation, so its address stays the same while the vector grows. On
  // destruction the model goes before the command object, as members are destroyed in reverse
  // order.
  nodes_.push_back(std::make_unique<DeviceNode>(DeviceNode{std::move(io), std::move(model), record}));
}

DeviceNode* ScannerDeviceList::FindByName(std::string_view name) {
  if (nodes_.empty()) return nullptr;
  if (name.empty()) return nodes_.front().get();
  const DeviceIdentity identity = ParseDeviceString(name);
  // Nodes stand in the order they were appended, so a name without a serial gets the first unit of
  // its model.
  for (const auto& node : nodes_) {
    if (MatchesRecord(identity, node->record)) return node.get();
  }
  return nullptr;
}

// Since nothing is created here, the result can include a device that Rebuild leaves out because
// its objects could not be made.
std::vector<FullDeviceRecord> EnumerateSupportedDevices(const IoTimings& timings) {
  std::vector<FullDeviceRecord> records;
  for (const IoFactoryRow& transport : IoFactoryTable()) {
    for (const FullDeviceRecord& record : transport.enumerate(timings)) {
      if (FindSupportedRow(record) != nullptr) records.push_back(record);
    }
  }
  return records;
}

}  // namespace oem
