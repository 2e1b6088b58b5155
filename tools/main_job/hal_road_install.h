// The package's HAL road installed into the machine root: the scanner's
// installation with its per-device HAL copy registered as a service (its
// own "-Service" switch), the memory manager, the in-process HAL module and
// the progress view, each registered through its own registration entry
// point.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/com/guid.h"
#include "platform/machine/machine_root.h"
#include "platform/registry/registry_types.h"

namespace mainjob {

struct HalRoadFiles {
  std::string hal_program;   // built DUNE9XHK
  std::string memmgr;        // built MRVMemMgr
  std::string inproc;        // built DUNE9XIP
  std::string progress_view; // built MRVPrgsView
};

// The attached scanner the road is installed for.
struct HalRoadScanner {
  std::string symbolic_name;  // its imaging interface's path
  std::string serial;         // its USB serial number
  std::string class_key_index = "0000";
};

// Installs and registers the road; the HAL service's name. The service must
// not run (its program is replaced). Throws std::runtime_error with the reason.
std::string InstallHalRoad(const platform::MachineRoot& root, const HalRoadFiles& files, const HalRoadScanner& scanner);

// The same, unless the road's record says this build is installed for this
// scanner as it stands (hal_road_record.h); the record is written once the
// installation is complete.
std::string InstallHalRoadUnlessCurrent(const platform::MachineRoot& root, const HalRoadFiles& files,
                                        const HalRoadScanner& scanner);

// A module the road places and registers: its Windows path, and a class its
// registration enters with that path as InprocServer32, in registry view `view`.
struct HalRoadModule {
  const char* windows_path;
  platform::CLSID clsid;
  platform::RegSam view = 0;
};
// The memory manager, the in-process HAL module and the progress view, in
// the order they are registered.
extern const std::array<HalRoadModule, 3> kHalRoadModules;

// The Windows path of the scanner's HAL copy under class key `class_key_index`.
std::string HalProgramPath(std::string_view class_key_index);

// The HAL service's name for the scanner under imaging-class key `class_key_index`.
std::string HalServiceName(std::string_view class_key_index);

// Places a built file under `windows_path`. Throws std::runtime_error with the reason.
void PlaceFile(const platform::MachineRoot& root, const std::string& built, const std::string& windows_path);

// Places a built module under `windows_path` and runs its DllRegisterServer.
// Throws std::runtime_error with the reason.
void RegisterModule(const platform::MachineRoot& root, const std::string& built, const std::string& windows_path);

// The class id text DUNE9XIP is told to connect to.
std::string HalClassIdText();

}  // namespace mainjob
