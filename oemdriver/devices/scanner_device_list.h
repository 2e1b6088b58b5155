// The process's list of attached, supported scanners: per device an opened
// command object, its model object and a copy of its full record.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "oemdriver/command/io_object.h"
#include "oemdriver/devices/device_identity.h"
#include "oemdriver/model/scanner.h"

namespace oem {

struct DeviceNode {
  std::unique_ptr<IoObject> io;
  std::unique_ptr<CScanner> model;
  FullDeviceRecord record;
};

class ScannerDeviceList {
 public:
  ScannerDeviceList() = default;
  ScannerDeviceList(const ScannerDeviceList&) = delete;
  ScannerDeviceList& operator=(const ScannerDeviceList&) = delete;

  // Destroys every node, then enumerates through the transport table and
  // keeps each device that matches a supported row and whose command and
  // model objects could both be made. Throws std::bad_alloc.
  void Rebuild(const IoTimings& timings);
  void Clear() { nodes_.clear(); }
  void Append(std::unique_ptr<IoObject> io, std::unique_ptr<CScanner> model, const FullDeviceRecord& record);

  // An empty name takes the first node; otherwise the first node whose
  // record the parsed name matches. None in an empty list.
  DeviceNode* FindByName(std::string_view name);

  const std::vector<std::unique_ptr<DeviceNode>>& Nodes() const { return nodes_; }
  std::size_t Count() const { return nodes_.size(); }

 private:
  std::vector<std::unique_ptr<DeviceNode>> nodes_;
};

// The enumerated records that match a supported row, without opening them.
std::vector<FullDeviceRecord> EnumerateSupportedDevices(const IoTimings& timings);

}  // namespace oem
