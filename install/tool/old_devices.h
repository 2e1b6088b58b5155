// Removal of what earlier installations left: imaging devices whose
// description contains the INF's device description (with their published
// INF copies), and the USB and storage nodes of a known scanner model.
#pragma once

#include <cstdint>
#include <string>

namespace installer {

class RollbackRecord;

// Every matching imaging device is removed, with its published INF (kept on
// Windows 2000), after the model's ISIS files. 0 when at least one device
// was removed, 0xFFFFFFFF otherwise. An INF without a device description,
// or with an empty one, removes nothing: an empty text is contained in
// every description. With `kept`, each device is kept there first (an
// uninstall rolled back puts it back).
std::uint32_t INFUninstall(bool windows2000, const std::string& inf, RollbackRecord* kept = nullptr);

// The same before an install, for the first matching device only and
// without the ISIS files. With `kept`, the device is kept there first (a
// failed install puts it back); one that can't be kept is not removed.
std::uint32_t DeleteOldDevices(const std::string& inf, RollbackRecord* kept = nullptr);

// Keeps in `kept` each present node without a driver that a model of the
// INF names by hardware id: the driver package binds it, and a rollback that
// uninstalls takes the node away with the installation; it comes back
// driverless, as it was.
void KeepUnboundDevices(const std::string& inf, RollbackRecord& kept);

// Every node of every class, present or not, whose instance id holds the
// model's storage or USB id (a scanner attached now included). Models
// other than those of the table remove nothing.
void RemoveGhostStorageDevices(const std::string& model);

}  // namespace installer
