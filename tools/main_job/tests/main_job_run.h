// The main job run as a real process against the emulated scanner of a
// test's own machine root, and its pages checked against the emulated sheets.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/bridge/nvemu_control.h"
#include "emulator/install/bridge_install.h"
#include "emulator/probe/loaded_bridge.h"
#include "emulator/scan/synthetic_sheet.h"
#include "lld/plugin/tests/delivered_rows.h"
#include "platform/process/process.h"
#include "platform/testing/temp_machine_root.h"
#include "tools/main_job/tests/front_end_process.h"
#include "tools/main_job/tests/shared_folder.h"

namespace mainjob::testing {

namespace fs = std::filesystem;
using emulator::Side;

// The file the main job writes a page side to.
inline std::string PageName(std::uint32_t page, bool back) {
  char name[32];
  std::snprintf(name, sizeof name, "page-%03u-%s.png", page, back ? "back" : "front");
  return name;
}

class MainJobRun : public platform::testing::MachineRootTest {
 protected:
  std::string Device(const std::string& command) {
    emulator::LoadedBridge bridge(emulator::install_bridge(root()));
    auto control = reinterpret_cast<NvEmu_Control_t>(bridge.symbol("NvEmu_Control"));
    EXPECT_NE(control, nullptr);
    char reply[512] = {};
    if (control != nullptr) {
      EXPECT_TRUE(control(command.c_str(), reply, sizeof reply)) << command << ": " << reply;
    }
    return reply;
  }
  // The numbers of the synthetic sheets in the tray, top first (sheets are
  // numbered on over the device's life).
  // The synthetic sheets in the tray of scanner `handle`, top first.
  std::vector<std::uint32_t> TraySheets(int handle = 1) {
    std::vector<std::uint32_t> sheets;
    std::istringstream lines(Device("tray " + std::to_string(handle)));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("synthetic-", 0) == 0) sheets.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(10))));
    }
    return sheets;
  }
  // Runs the main job to its end: its exit code.
  std::uint32_t Run(std::vector<std::string> arguments) {
    platform::SpawnOptions options;
    options.program = DUNE9X_SCAN_PATH;
    arguments.insert(arguments.begin(), DUNE9X_SCAN_PATH);
    options.arguments = arguments;
    platform::SpawnResult result = platform::Process::spawn(options);
    EXPECT_TRUE(result.process) << result.detail;
    if (!result.process) return 255;
    EXPECT_EQ(result.process->wait(platform::kInfinite), platform::WaitResult::Signaled);
    return result.process->exit_code();
  }
  fs::path Output(const std::string& name) const { return root().directory() / name; }

  // The lines of a --timings file: name and number.
  static std::map<std::string, double> Timings(const fs::path& path) {
    std::map<std::string, double> lines;
    std::ifstream in(path);
    std::string name;
    for (double value = 0; in >> name >> value;) lines[name] = value;
    return lines;
  }
  // The layers' shared file goes with the job.
  void ExpectNoLayerTimesLeft() const {
    for (const auto& entry : fs::directory_iterator(root().run_dir())) {
      EXPECT_NE(entry.path().filename().string().rfind("layer_times.", 0), 0u) << entry.path();
    }
  }

  // How the driver turns a sheet's colours into a page's pixels.
  using Expected = lld::testing::Delivered;
  static std::vector<std::uint8_t> ExpectedRow(const emulator::SyntheticSheet& face, std::uint32_t y, Side side,
                                               Expected expected) {
    return lld::testing::DeliveredRow(face, y, side, expected);
  }

  // Every sheet that left the tray has both sides in `folder` (the batch's
  // default names) as the sheet is; the rest are still in the tray. The
  // number of sheets fed.
  std::size_t ExpectFedSheetsWhole(const fs::path& folder, const std::vector<std::uint32_t>& sheets,
                                   Expected expected, int handle = 1) {
    const std::vector<std::uint32_t> left = TraySheets(handle);
    EXPECT_LE(left.size(), sheets.size());
    const std::size_t fed = sheets.size() - std::min(left.size(), sheets.size());
    EXPECT_EQ(left, std::vector<std::uint32_t>(sheets.begin() + static_cast<std::ptrdiff_t>(fed), sheets.end()));
    for (std::size_t page = 1; page <= fed; ++page) {
      SCOPED_TRACE(page);
      for (const auto& [side, face] : {std::pair{"front", Side::kFront}, std::pair{"back", Side::kRear}}) {
        char name[48];
        std::snprintf(name, sizeof name, "page-%03zu-%s.png", page, side);
        EXPECT_EQ(Differences(folder / name, sheets[page - 1], face, expected), 0u) << name;
      }
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_EQ(entry.path().extension(), ".png") << entry.path();
      EXPECT_FALSE(entry.is_regular_file() && fs::file_size(entry.path()) == 0) << "an empty page stays: " << entry.path();
    }
    return fed;
  }

  // Eight duplex sheets on `road`, the scanner slow enough (two seconds a
  // sheet) that the sheet after the first is in the path when the output
  // `folder` is removed once the first side is written: the job stops with
  // the sheet being written and at most the one in the path fed, none after,
  // and its last line names the folder and the cause.
  void ExpectARemovedFolderStopsTheFeeding(const char* road, const fs::path& folder) {
    Device("paper 1 8");
    const std::vector<std::uint32_t> sheets = TraySheets();
    Device("pace 1 30");
    FrontEnd job({"--road", road, "--source", "duplex", "--mode", "gray", "--output", folder.string()});
    ASSERT_TRUE(job.WaitForLine("page 1 front:", std::chrono::seconds(300))) << job.Text();
    RemoveFolderBeingWritten(folder);
    const std::optional<std::uint32_t> code = job.WaitForExit(std::chrono::seconds(300));
    Device("pace 1 0");
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1u) << job.Text();
    const std::string last = job.LastLine();
    EXPECT_NE(last.find(folder.string() + "/page-"), std::string::npos) << job.Text();
    EXPECT_NE(last.find(": No such file or directory"), std::string::npos) << job.Text();
    // What it wrote went with the folder: no page side is said to be kept there.
    EXPECT_EQ(last.find(" kept in "), std::string::npos) << job.Text();
    const std::vector<std::uint32_t> left = TraySheets();
    ASSERT_GE(left.size() + 2, sheets.size()) << job.Text();
    EXPECT_LT(left.size(), sheets.size());
    EXPECT_EQ(left, std::vector<std::uint32_t>(sheets.end() - static_cast<std::ptrdiff_t>(left.size()), sheets.end()));
    EXPECT_FALSE(fs::exists(folder));
    Device("tray 1 clear");
  }

  // Rows of a written page that differ from the face as the driver delivers it.
  static std::size_t Differences(const fs::path& path, std::uint32_t sheet, Side side,
                                 Expected expected = Expected::kColor) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
      ADD_FAILURE() << path << ": " << image.message;
      return emulator::kLetterHeight;
    }
    image.format = expected == Expected::kColor ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    const emulator::SyntheticSheet face(sheet, side);
    // The sheet's width in every mode: line art's padding to whole bytes is
    // no part of the page.
    const std::size_t row_bytes = std::size_t{emulator::kLetterWidth} * PNG_IMAGE_PIXEL_CHANNELS(image.format);
    EXPECT_EQ(image.width, emulator::kLetterWidth);
    EXPECT_EQ(image.height, emulator::kLetterHeight);
    if (image.width != emulator::kLetterWidth || image.height != emulator::kLetterHeight) {
      return emulator::kLetterHeight;
    }
    std::size_t differences = 0;
    for (std::uint32_t y = 0; y < emulator::kLetterHeight; ++y) {
      const std::vector<std::uint8_t> row = ExpectedRow(face, y, side, expected);
      differences += std::memcmp(pixels.data() + y * row_bytes, row.data(), row_bytes) != 0;
    }
    return differences;
  }
};

}  // namespace mainjob::testing
