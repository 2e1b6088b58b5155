// The package's HAL road installed into the machine root: the HAL program
// for the scanner's device key as a local server, the memory manager, the
// in-process HAL module and the progress view, each registered through its
// own registration entry point.
#pragma once

#include <string>
#include <string_view>

#include "platform/machine/machine_root.h"

namespace mainjob {

struct HalRoadFiles {
  std::string hal_program;   // built DUNE9XHK
  std::string memmgr;        // built MRVMemMgr
  std::string inproc;        // built DUNE9XIP
  std::string progress_view; // built MRVPrgsView
};

// Installs and registers the road for the scanner under imaging-class key
// `class_key_index` ("0000"). Throws std::runtime_error with the reason.
void InstallHalRoad(const platform::MachineRoot& root, const HalRoadFiles& files, std::string_view class_key_index);

// Places a built module under `windows_path` and runs its DllRegisterServer.
// Throws std::runtime_error with the reason.
void RegisterModule(const platform::MachineRoot& root, const std::string& built, const std::string& windows_path);

// The class id text DUNE9XIP is told to connect to.
std::string HalClassIdText();

}  // namespace mainjob
