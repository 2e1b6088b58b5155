// A running service's status as its process reports it, and where a service
// and its controllers meet in the machine root's run/services/ folder: the
// status record (rewritten whole at every report), the control socket, the
// lock the service's process holds for its whole life (so a process killed
// outright is seen stopped at once), and the lock one starter at a time holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/base/win_error.h"
#include "platform/machine/machine_root.h"
#include "platform/process/unique_fd.h"

namespace platform {

inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;
inline constexpr std::uint32_t kServiceContinuePending = 5;
inline constexpr std::uint32_t kServicePausePending = 6;
inline constexpr std::uint32_t kServicePaused = 7;

inline constexpr std::uint32_t kServiceAcceptStop = 0x1;
inline constexpr std::uint32_t kServiceAcceptPauseContinue = 0x2;
inline constexpr std::uint32_t kServiceAcceptShutdown = 0x4;
inline constexpr std::uint32_t kServiceAcceptParamChange = 0x8;
inline constexpr std::uint32_t kServiceAcceptNetBindChange = 0x10;
inline constexpr std::uint32_t kServiceAcceptHardwareProfileChange = 0x20;
inline constexpr std::uint32_t kServiceAcceptPowerEvent = 0x40;
inline constexpr std::uint32_t kServiceAcceptSessionChange = 0x80;

inline constexpr std::uint32_t kServiceControlStop = 1;
inline constexpr std::uint32_t kServiceControlPause = 2;
inline constexpr std::uint32_t kServiceControlContinue = 3;
inline constexpr std::uint32_t kServiceControlInterrogate = 4;
inline constexpr std::uint32_t kServiceControlShutdown = 5;
inline constexpr std::uint32_t kServiceControlParamChange = 6;
inline constexpr std::uint32_t kServiceControlNetBindEnable = 10;
inline constexpr std::uint32_t kServiceControlDeviceEvent = 11;
inline constexpr std::uint32_t kServiceControlHardwareProfileChange = 12;
inline constexpr std::uint32_t kServiceControlPowerEvent = 13;
inline constexpr std::uint32_t kServiceControlSessionChange = 14;

inline constexpr Win32Error kErrorCallNotImplemented = 120;
inline constexpr Win32Error kErrorInvalidServiceControl = 1052;
inline constexpr Win32Error kErrorServiceRequestTimeout = 1053;
inline constexpr Win32Error kErrorServiceAlreadyRunning = 1056;
inline constexpr Win32Error kErrorServiceCannotAcceptCtrl = 1061;
inline constexpr Win32Error kErrorProcessAborted = 1067;

struct ServiceStatus {
  std::uint32_t service_type = 0x10;
  std::uint32_t current_state = kServiceStopped;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_specific_exit_code = 0;
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint = 0;
  std::uint32_t process_id = 0;
};

// The record's bytes: eight little-endian 32-bit fields in the order above.
inline constexpr std::size_t kServiceStatusBytes = 32;
void encode_service_status(const ServiceStatus& status, std::uint8_t (&bytes)[kServiceStatusBytes]);
ServiceStatus decode_service_status(const std::uint8_t (&bytes)[kServiceStatusBytes]);

struct ServicePaths {
  std::filesystem::path status;
  std::filesystem::path socket;
  std::filesystem::path alive_lock;
  std::filesystem::path start_lock;
  std::filesystem::path error_output;  // what the service writes to standard error
};

// Service names ignore case, so the files carry the lower-cased name.
ServicePaths service_paths(const MachineRoot& root, std::string_view name);
// Creates run/services/ for owner and group.
Win32Error prepare_service_folder(const MachineRoot& root);

// Takes the life lock of the service; invalid when another process holds it.
UniqueFd hold_service_alive_lock(const ServicePaths& paths);
// Whether a live process holds the service's life lock.
bool service_process_alive(const ServicePaths& paths);

// Replaces the status record whole (readers never see half a record).
Win32Error write_service_status(const ServicePaths& paths, const ServiceStatus& status);
// The last record; nullopt when there is none or it is malformed.
std::optional<ServiceStatus> read_service_status(const ServicePaths& paths);

}  // namespace platform
