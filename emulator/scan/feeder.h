// The feeder tray of the emulated scanner: sheets, each with a front and a
// rear face, picked from the top. Paper-present follows the tray.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "emulator/scan/page_source.h"

namespace emulator {

struct Sheet {
  std::string name;
  std::shared_ptr<const PageSource> front;
  std::shared_ptr<const PageSource> rear;
};

class Feeder {
 public:
  // Adds `count` synthetic letter sheets, numbered on from the last one added.
  void add_synthetic(std::uint32_t count);
  // Adds one sheet per front image of `folder`, in name order. "<stem>-back"
  // or "<stem>_back" with any image extension is the rear of "<stem>"; a
  // sheet without one has blank paper on its rear. All or nothing: a file
  // that does not load leaves the tray as it was (std::runtime_error).
  std::uint32_t add_folder(const std::filesystem::path& folder);
  void add(Sheet sheet) { tray_.push_back(std::move(sheet)); }
  void clear() { tray_.clear(); }

  bool paper_present() const { return !tray_.empty(); }
  std::size_t size() const { return tray_.size(); }
  std::vector<std::string> names() const;

  // Takes the top sheet; the tray must not be empty.
  Sheet pick();

 private:
  std::deque<Sheet> tray_;
  std::uint32_t synthetic_number_ = 0;
};

}  // namespace emulator
