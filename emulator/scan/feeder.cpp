// Filling the feeder from synthetic sheets and folders of page images.
#include "emulator/scan/feeder.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>

#include "emulator/scan/synthetic_sheet.h"

namespace emulator {

namespace {

bool is_page_image(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".png" || ext == ".pnm" || ext == ".ppm" || ext == ".pgm";
}

// The sheet stem a rear image belongs to, or "" for a front image.
std::string rear_of(const std::string& stem) {
  for (const char* suffix : {"-back", "_back"}) {
    const std::string s = suffix;
    if (stem.size() > s.size() && stem.compare(stem.size() - s.size(), s.size(), s) == 0) {
      return stem.substr(0, stem.size() - s.size());
    }
  }
  return {};
}

}  // namespace

void Feeder::add_synthetic(std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t n = ++synthetic_number_;
    tray_.push_back({"synthetic-" + std::to_string(n), std::make_shared<SyntheticSheet>(n, Side::kFront),
                     std::make_shared<SyntheticSheet>(n, Side::kRear)});
  }
}

std::uint32_t Feeder::add_folder(const std::filesystem::path& folder) {
  std::map<std::string, std::filesystem::path> fronts, rears;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file() || !is_page_image(entry.path())) continue;
    std::string stem = entry.path().stem().string();
    // "p1@200dpi-back" and "p1-back@200dpi" both pair with "p1@200dpi"/"p1".
    const auto at = stem.rfind('@');
    const std::string bare = at == std::string::npos ? stem : stem.substr(0, at);
    if (std::string owner = rear_of(bare); !owner.empty()) {
      rears[owner] = entry.path();
    } else if (std::string owner2 = rear_of(stem); !owner2.empty()) {
      rears[owner2.substr(0, owner2.rfind('@'))] = entry.path();
    } else {
      fronts[bare] = entry.path();
    }
  }
  if (fronts.empty()) throw std::runtime_error(folder.string() + ": no page images (.png, .pnm, .ppm, .pgm)");
  std::vector<Sheet> loaded;
  for (const auto& [stem, path] : fronts) {
    Sheet sheet{path.filename().string(), load_page_image(path), nullptr};
    if (auto r = rears.find(stem); r != rears.end()) {
      sheet.rear = load_page_image(r->second);
    } else {
      sheet.rear = std::make_shared<BlankPage>(sheet.front->width(), sheet.front->height(), sheet.front->dpi());
    }
    loaded.push_back(std::move(sheet));
  }
  for (auto& sheet : loaded) tray_.push_back(std::move(sheet));
  return static_cast<std::uint32_t>(loaded.size());
}

std::vector<std::string> Feeder::names() const {
  std::vector<std::string> names;
  for (const Sheet& s : tray_) names.push_back(s.name);
  return names;
}

Sheet Feeder::pick() {
  Sheet sheet = std::move(tray_.front());
  tray_.pop_front();
  return sheet;
}

}  // namespace emulator
