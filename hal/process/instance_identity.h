// What makes a per-device copy of the HAL program this scanner's HAL, read
// from its own file name: DUNE9XHK_0003_0.exe serves instance 0 and reads its
// device values under the imaging class's key 0003.
//
// Only the file name counts: an underscore in a folder of the path never
// lends a class-key index, and the index is four decimal digits, so a stray
// name can't point the HAL at another key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hal/process/hal_instance_table.h"

namespace hal {

struct HalIdentity {
  std::string hal_name;         // HAL_NAME: the file name without its extension; also the service name
  std::string class_key_index;  // "0003"; empty when the name carries no index
  std::string device_key_path;  // under HKLM; empty with the index
  std::string module;           // MODULE: the full path; empty with the index
  int instance = -1;            // the instance digit, 0 to 9
  HalInstance row;              // HAL_CLSID and APPID
};

// InitializeInstanceFromFileName's reading of `full_path` ('\' or '/'
// separated); nullopt (exit code -1) when the file name has fewer than two
// underscores or no digit after the last one.
std::optional<HalIdentity> identity_from_path(std::string_view full_path);

}  // namespace hal
