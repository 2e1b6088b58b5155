// The scanner's volume identity and the read-only device lookups of the
// monitor's sweep, on the machine's device tree: a disk's instance id (or a
// disk interface path) named as the scanner's imaging interface path, and
// fresh enumerations of the disk and image interface classes. Nothing is
// cached between lookups; no lookup reports an error (a list that can't be
// had, an unreadable member, a value of another type count as not found).
#pragma once

#include <string>
#include <string_view>

#include "monitor/monitor_seams.h"
#include "platform/devices/scanner_nodes.h"
#include "platform/machine/machine_root.h"

namespace monitor {

// Instance ids and SymbolicName values are read into 260-character buffers.
inline constexpr std::size_t kDeviceTextUnits = 260;

// The imaging interface path of the scanner the disk id or disk interface
// path names, or "". The vendor and product text counts only as a whole
// field ("…_9XL" is another product). bNoSerialNumber is set for a
// generated id, whose serial segment still holds '&'.
std::string ImagingDeviceSymbolicNameFromVolumeInstanceId(std::string_view strInstanceId, bool& bNoSerialNumber);

class MachineScannerLookups final : public ScannerLookups {
 public:
  explicit MachineScannerLookups(platform::MachineRoot root) : root_(std::move(root)) {}

  std::string ImagingDeviceSymbolicNameFromVolumeInstanceId(const std::string& strInstanceId,
                                                            bool& bNoSerialNumber) const override;
  bool IsDeviceOn(const std::string& strSymbolicName) const override;
  bool IsNewImagingDeviceOn() const override;
  void ListOnLineVolumeDevices(VolumeMap& mapOnLineVolumeDevices) const override;
  bool FindImagingDevice(const std::string& strSymbolicName) const override;
  bool IsImagingDeviceEnabled(const std::string& strSymbolicName) const override;
  bool IsVolumeDeviceOnLine(const std::string& strInstanceId) const override;

 private:
  platform::MachineRoot root_;
};

}  // namespace monitor
