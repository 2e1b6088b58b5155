// The button road's pieces the package installs beside the HAL road (which
// the main job installs): JLDUNE9X registered in the button application's
// category, the scanner's data source where TWAIN_DS_PATH names it, the
// in-process HAL module and the memory manager of 32-bit clients, and the
// device values the button application's module reads: the road without the
// package, whose install and the device's installation place the same pieces
// in the same places.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/machine/machine_root.h"

namespace buttonapp {

struct ButtonRoadFiles {
  std::string hardware_module;  // built JLDUNE9X
  std::string data_source;      // built DUNE9X.ds
  std::string inproc;           // built DUNE9XIP
  std::string memmgr;           // built MRVMemMgr
};

inline constexpr const char* kDataSourcePath = "C:\\Windows\\twain_32\\Kestrelon\\DUNE9X.ds";

// The button road is not placed on a machine with the package, which has
// its own: the message (lines) says so and how to go on.
class RoadRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Installs into the scanner's imaging-class key `class_key_index`; with
// `paper_in` false only presses start a batch, not paper put in. Throws
// RoadRefused, before anything is written, on a machine with the package,
// else std::runtime_error with the reason.
void InstallButtonRoad(const platform::MachineRoot& root, const ButtonRoadFiles& files,
                       const std::string& class_key_index, bool paper_in);

}  // namespace buttonapp
