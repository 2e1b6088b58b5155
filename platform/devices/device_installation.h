// The device's own installation, which the system's device setup does once a
// driver is installed on a node (a driver package binding a present device,
// the driver update on a hardware id): the values the driver's INF names in
// the install section's DeviceData (HAL_MODEL, TWAIN_DS_PATH, ...) with
// directory ids ("%16422%") expanded, the node's FriendlyName (the model's
// description, " #2" and on for further units), SymbolicName (kept when
// set), DeviceInstanceID, Vendor and, when the key has none, the USB serial
// number (the HAL, which refreshes it on arrival, starts after the device
// arrived), all under the node's driver key. When
// the INF names a HAL_PATH, the device gets its own copy of that program
// beside it, named "<name>_<class-key index>_<instance digit>.<ext>" (the
// lowest digit no other device's copy has), registered by its "-Service"
// switch and started; HAL_PATH then names the copy.
//
// An installation ended before its end (the process killed while the copy
// is made, renamed into place or registered) or failed (a read-only folder,
// a full disk) leaves its node marked; the next finish_device_installations
// makes it again, from the package the node's driver key names. Half copies beside the target go with the next
// copy or the removal.
//
// Removing the node takes its installation back: the copy's service is
// stopped, the copy unregisters itself ("-UnregServer") and is deleted, with
// the folders this leaves empty below the program folders.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/win_error.h"
#include "platform/files/inf_document.h"
#include "platform/machine/machine_root.h"

namespace platform {

// Test hook: an environment variable naming the step of an installation at
// which the process ends itself ("begin", before anything of it is written
// or marked; "hal-copy", "hal-rename", "hal-register").
// With kKillOnceMarkerVariable naming a file, only the first process to
// create that file ends there.
inline constexpr const char* kKillAtInstallationStepVariable = "DUNE9X_KILL_AT_DEVICE_INSTALLATION_STEP";
inline constexpr const char* kKillOnceMarkerVariable = "DUNE9X_KILL_AT_DEVICE_INSTALLATION_ONCE";

// After the driver of `model` in `inf` was bound to `instance_id` with
// `driver_key` ("{class}\NNNN"). The first failing step's error: the key's,
// the copy's, or the registration's exit code.
Win32Error install_bound_device(const MachineRoot& root, const InfDocument& inf, const InfModel& model,
                                std::string_view instance_id, std::string_view driver_key);

// Makes again each installation an ended process left unfinished; the
// instance ids of those it finished. One that cannot be made yet stays marked.
std::vector<std::string> finish_device_installations(const MachineRoot& root);

// Takes back what install_bound_device did for the node; nothing when it did nothing.
void uninstall_device_installation(const MachineRoot& root, std::string_view instance_id);

// The HAL copy a node's installation made, as a Windows path; empty when none.
std::string installed_device_program(const MachineRoot& root, std::string_view instance_id);

// Whether the node's installation is recorded, made or marked unfinished
// for the next finish; nullopt when the records can't be read.
std::optional<bool> device_installation_recorded(const MachineRoot& root, std::string_view instance_id);

}  // namespace platform
