// Persistent state of one emulated scanner, kept in files of its own folder
// under the machine root: the NVM record and the vendor record (LED number and
// stored tagged values). Every write replaces the file atomically.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "emulator/core/nvm_record.h"
#include "emulator/core/state_folder.h"

namespace emulator {

// Tagged values the host stores with SEND(10) and reads back with READ(10),
// keyed by (data type, qualifier).
using RegisterKey = std::pair<std::uint8_t, std::uint16_t>;
using RegisterStore = std::map<RegisterKey, std::vector<std::uint8_t>>;

struct VendorRecord {
  std::uint8_t led_number = 1;
  RegisterStore registers;
};

class DeviceFiles {
 public:
  explicit DeviceFiles(StateFolder folder) : folder_(std::move(folder)) {}

  const StateFolder& folder() const { return folder_; }

  // The stored record, or nothing when there is none or it is damaged.
  std::optional<NvmRecord> load_nvm() const;
  void save_nvm(const NvmRecord& record) const;

  VendorRecord load_vendor() const;
  void save_vendor(const VendorRecord& record) const;

 private:
  StateFolder folder_;
};

}  // namespace emulator
