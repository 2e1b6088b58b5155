// Persistent state of one emulated scanner, kept in files of its own folder
// under the machine root: the NVM record and the vendor record (LED number and
// stored tagged values). Every write replaces the file atomically.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "emulator/core/nvm_record.h"

namespace emulator {

// Tagged values the host stores with SEND(10) and reads back with READ(10),
// keyed by (data type, qualifier).
using RegisterKey = std::pair<std::uint8_t, std::uint16_t>;
using RegisterStore = std::map<RegisterKey, std::vector<std::uint8_t>>;

struct VendorRecord {
  std::uint8_t led_number = 1;
  RegisterStore registers;
};

// How far a written file must survive. The device's running state (its
// counters, stored values and tray) is rewritten on every sheet and needs to
// outlast the emulator's process only, which the page cache gives without
// waiting for the disk; an image the host wrote (firmware, flash) is flushed
// to the disk before it replaces the old one.
enum class Durability { kProcessEnd, kPowerLoss };

// Writes `bytes` to a temporary file beside `path`, then renames it over
// `path`: a reader sees the old file or the new one, never a mix.
void write_file_atomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                           Durability durability = Durability::kPowerLoss);

class DeviceFiles {
 public:
  explicit DeviceFiles(std::filesystem::path directory) : directory_(std::move(directory)) {}

  const std::filesystem::path& directory() const { return directory_; }

  // The stored record, or nothing when there is none or it is damaged.
  std::optional<NvmRecord> load_nvm() const;
  void save_nvm(const NvmRecord& record) const;

  VendorRecord load_vendor() const;
  void save_vendor(const VendorRecord& record) const;

 private:
  std::filesystem::path directory_;
};

}  // namespace emulator
