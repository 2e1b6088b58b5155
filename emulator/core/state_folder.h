// Where the emulated scanner keeps its files: a folder below one opened once
// (the machine root). Every level below is made and opened relative to that
// handle, never through a link, so a base removed meanwhile stays removed: a
// write then fails instead of making the base's path again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/process/unique_fd.h"

namespace emulator {

// How far a written file must survive. The device's running state (its
// counters, stored values and tray) is rewritten on every sheet and needs to
// outlast the emulator's process only, which the page cache gives without
// waiting for the disk; an image the host wrote (firmware, flash) is flushed
// to the disk before it replaces the old one.
enum class Durability { kProcessEnd, kPowerLoss };

class StateFolder {
 public:
  // Below `base`, an open folder that `shown` names in messages.
  StateFolder(std::shared_ptr<const platform::UniqueFd> base, std::filesystem::path shown);

  // `path` below the nearest folder above it that exists now, opened as the
  // base (for tests and tools that keep a device in a folder of their own).
  // Throws std::system_error when none can be opened.
  static StateFolder at(const std::filesystem::path& path);

  StateFolder operator/(const std::filesystem::path& below) const;

  // The folder's path, for messages and for readers of its files.
  std::filesystem::path path() const { return shown_ / below_; }

  // The folder opened, each missing level below the base made when `make`.
  // Throws std::system_error: a level that is a link or not a folder, and
  // a base that was removed (nothing is made then).
  platform::UniqueFd open(bool make) const;

  // Writes `bytes` to a temporary file in the folder, then renames it over
  // `name`: a reader sees the old file or the new one, never a mix.
  void write_atomically(const std::string& name, std::span<const std::uint8_t> bytes,
                        Durability durability = Durability::kPowerLoss) const;
  // The bytes of `name`, or nothing when it (or the folder) is not there.
  std::optional<std::vector<std::uint8_t>> read(const std::string& name) const;

 private:
  std::shared_ptr<const platform::UniqueFd> base_;
  std::filesystem::path shown_;
  std::filesystem::path below_;
};

}  // namespace emulator
