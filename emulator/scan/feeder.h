// The feeder tray of the emulated scanner: sheets, each with a front and a
// rear face, picked from the top. Paper-present follows the tray. The tray is
// kept in a folder of the device's own (an index and the page files), so a
// host that starts again finds the paper where it was.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/core/state_folder.h"
#include "emulator/scan/page_source.h"

namespace emulator {

// A tray holds a few hundred sheets; more is a mistake, not paper.
inline constexpr std::uint32_t kMaxTraySheets = 1000;
// Page files a tray keeps under the machine root, all sheets together.
inline constexpr std::uint64_t kMaxTrayFileBytes = 2ull << 30;

// Page files a sheet owns in the tray's folder. They go with the sheet
// (ejected, cleared), unless kept for a host that comes after this one.
class TrayFiles {
 public:
  explicit TrayFiles(std::vector<std::filesystem::path> paths) : paths_(std::move(paths)) {}
  ~TrayFiles();
  TrayFiles(const TrayFiles&) = delete;
  TrayFiles& operator=(const TrayFiles&) = delete;
  void keep() { kept_ = true; }
  std::uint64_t bytes() const;

 private:
  std::vector<std::filesystem::path> paths_;
  bool kept_ = false;
};

struct Sheet {
  std::string name;
  std::shared_ptr<const PageSource> front;
  std::shared_ptr<const PageSource> rear;
  // How the tray's index records each face ("synthetic N", a page file...).
  std::string record;
  std::shared_ptr<TrayFiles> files;
};

class Feeder {
 public:
  Feeder() = default;
  // Sheets still in the tray keep their page files for the next host.
  ~Feeder();
  Feeder(const Feeder&) = delete;
  Feeder& operator=(const Feeder&) = delete;

  // Keeps the tray in `folder` from now on, restoring a tray stored there.
  void keep_in(StateFolder folder);
  // Where the tray is kept: none for a tray kept nowhere.
  const std::optional<StateFolder>& folder() const { return folder_; }

  // Adds `count` synthetic letter sheets, numbered on from the last one added.
  void add_synthetic(std::uint32_t count);
  // Reads one sheet per front image of `folder`, in name order, copying each
  // page file into `tray_folder` and checking it whole. "<stem>-back" or
  // "<stem>_back" with any image extension is the rear of "<stem>"; a sheet
  // without one has blank paper on its rear. Touches no tray, so it runs
  // while the device goes on working; throws std::runtime_error naming the
  // file at fault, and then leaves no copy behind.
  static std::vector<Sheet> read_folder(const std::filesystem::path& folder, const StateFolder& tray_folder);
  // Puts sheets beneath those in the tray (fed after them), or in place of
  // them: all or nothing.
  void add(std::vector<Sheet> sheets);
  void replace(std::vector<Sheet> sheets);
  void add(Sheet sheet);
  void clear();

  bool paper_present() const { return !tray_.empty(); }
  std::size_t size() const { return tray_.size(); }
  std::vector<std::string> names() const;

  // Takes the top sheet; the tray must not be empty.
  Sheet pick();

 private:
  // Throws when `keep` sheets of the tray and `more` would not fit.
  void check_room(std::size_t keep, std::size_t more, std::uint64_t more_bytes) const;
  static std::uint64_t file_bytes(const std::vector<Sheet>& sheets);
  void save() const;
  void restore();

  std::deque<Sheet> tray_;
  std::uint32_t synthetic_number_ = 0;
  std::optional<StateFolder> folder_;
};

}  // namespace emulator
