// The record of a complete installation of the HAL road, kept in the
// machine's registry: which build was installed, which files it placed and
// for which scanner. It is written last, once everything is placed and
// registered, and removed before an installation begins, so that one killed
// or failed half-way is never taken for done. A job whose record still
// matches the build, the placed files and their registration installs
// nothing again.
#pragma once

#include <optional>
#include <string>

#include "platform/machine/machine_root.h"
#include "tools/main_job/hal_road_install.h"

namespace mainjob {

// The part of the record known before installing: the built files' identities
// and the scanner the road is installed for.
std::string HalRoadBuild(const HalRoadFiles& files, const HalRoadScanner& scanner);

// The part known after: the identities of the files the installation placed.
std::string HalRoadPlaced(const platform::MachineRoot& root, const HalRoadScanner& scanner);

// Whether the record holds `build` with the files as placed now, and the
// service, the classes and the device values are still registered as the
// installation left them.
bool HalRoadCurrent(const platform::MachineRoot& root, const std::string& build, const HalRoadScanner& scanner);

// The record as stored; nullopt when there is none.
std::optional<std::string> StoredHalRoadRecord();

// Removes the record. Throws std::runtime_error when it stays.
void ForgetHalRoad();

// Writes the record; false when it cannot (the next job installs again).
bool RecordHalRoad(const std::string& record);

}  // namespace mainjob
