// The main job stopped by SIGTERM or SIGINT, as a real process: it ends
// promptly with a one-line reason and a non-zero code, also while the
// scanner does not answer (its host stopped), and the page sides it finished
// stay whole on disk.
#include <gtest/gtest.h>
#include <png.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "emulator/bridge/nvemu_control.h"
#include "emulator/install/bridge_install.h"
#include "emulator/probe/loaded_bridge.h"
#include "emulator/tests/host_process.h"
#include "platform/process/process.h"
#include "platform/testing/temp_machine_root.h"
#include "tools/main_job/tests/front_end_process.h"
#include "tools/main_job/tests/main_job_run.h"
#include "tools/main_job/tests/stop_moments.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The adapter road's duplex scan.
class FrontEnd : public mainjob::testing::FrontEnd {
 public:
  explicit FrontEnd(const fs::path& output)
      : mainjob::testing::FrontEnd({"--source", "duplex", "--resolution", "300", "--output", output.string()}) {}
};

// A whole page side: a PNG file that decodes to the size of a letter sheet.
void ExpectWholePage(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path << ": " << image.message;
  EXPECT_EQ(image.width, 2550u) << path;
  EXPECT_GE(image.height, 3300u) << path;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << path << ": " << image.message;
}

// A one-inch white page image, 300 dpi.
void WriteSmallPage(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 300;
  image.height = 300;
  image.format = PNG_FORMAT_GRAY;
  const std::vector<std::uint8_t> pixels(300 * 300, 0xFF);
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr)) << image.message;
}

class FrontEndInterrupted : public platform::testing::MachineRootTest {
 protected:
  // Puts `sheets` synthetic sheets in the scanner's feeder.
  void LoadPaper(int sheets) { Device("paper 1 " + std::to_string(sheets)); }
  // One control command to the scanner, e.g. its pace; its reply. The
  // bridge stays loaded: a look at the tray takes milliseconds, not the
  // bridge's loading.
  std::string Device(const std::string& command) {
    if (!bridge_) bridge_.emplace(emulator::install_bridge(root()));
    auto control = reinterpret_cast<NvEmu_Control_t>(bridge_->symbol("NvEmu_Control"));
    EXPECT_NE(control, nullptr);
    if (control == nullptr) return {};
    char reply[4096] = {};
    EXPECT_TRUE(control(command.c_str(), reply, sizeof reply)) << command << ": " << reply;
    return reply;
  }
  void TearDown() override { bridge_.reset(); }

 private:
  std::optional<emulator::LoadedBridge> bridge_;
};

// Ctrl-C while the pages load: the load is given up, the tray keeps what
// it held, and the program says so. The copies the scanner makes of the
// pages mark the load under way; once they are gone again the load is over.
TEST_F(FrontEndInterrupted, CtrlCWhileThePagesLoadLoadsNothing) {
  const fs::path pages = root().directory() / "pages";
  fs::create_directories(pages);
  constexpr int kPages = 200;
  for (int page = 0; page < kPages; ++page) WriteSmallPage(pages / ("p" + std::to_string(page) + ".png"));
  LoadPaper(1);
  const std::string before = Device("tray 1");
  // The scanner's copies of page images, in its tray folder.
  auto copied = [&] {
    std::error_code error;
    std::size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(root().directory(), error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      count += it->path().extension() == ".png" && it->path().parent_path().filename() == "tray";
    }
    return count;
  };
  mainjob::testing::FrontEnd job({"--pages", pages.string(), "--output", (root().directory() / "scans").string()});
  for (const auto start = Clock::now(); copied() == 0;) {
    ASSERT_LT(Clock::now() - start, std::chrono::seconds(60)) << "the load does not begin: " << job.Text();
  }
  ASSERT_EQ(::kill(job.pid(), SIGINT), 0);
  // Said, with the table's code for a stop: not ended by the signal itself.
  EXPECT_EQ(job.WaitForExit(std::chrono::seconds(60)), std::optional<std::uint32_t>(6u)) << job.Text();
  EXPECT_EQ(job.LastLine(),
            "dune9x-scan: interrupted by SIGINT while the pages were loaded: the feeder is as it was, and nothing was "
            "fed");
  for (const auto start = Clock::now(); copied() != 0;) {
    ASSERT_LT(Clock::now() - start, std::chrono::seconds(60)) << "the load's copies stay: it went into the tray";
  }
  EXPECT_EQ(Device("tray 1"), before);
}

TEST_F(FrontEndInterrupted, EndsPromptlyWithItsReasonAndKeepsFinishedPages) {
  struct Case {
    const char* name;
    int signal;
    bool stall_scanner;  // the scanner stops answering before the signal
  };
  const Case cases[] = {{"SIGTERM while the scanner does not answer", SIGTERM, true},
                        {"SIGINT", SIGINT, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path output = root().directory() / "scans" / std::to_string(c.signal);
    LoadPaper(6);
    FrontEnd front_end(output);
    ASSERT_TRUE(front_end.WaitForLine("page 1 front:", std::chrono::seconds(120))) << front_end.Text();
    std::optional<emulator::testing::StoppedProcess> stalled;
    if (c.stall_scanner) {
      const pid_t host = emulator::testing::host_pid(root().run_dir());
      ASSERT_GT(host, 0);
      stalled.emplace(host);
    } else {
      Device("pace 1 6");  // ten seconds a sheet: the signal surely comes mid-scan
    }
    const auto sent = Clock::now();
    ASSERT_EQ(::kill(front_end.pid(), c.signal), 0);
    const std::optional<std::uint32_t> code = front_end.WaitForExit(std::chrono::seconds(30));
    ASSERT_TRUE(code) << "still running after the signal";
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(15));
    stalled.reset();
    Device("pace 1 0");
    EXPECT_NE(*code, 0u);
    const std::string last = front_end.LastLine();
    EXPECT_EQ(last.rfind("dune9x-scan: interrupted", 0), 0u) << front_end.Text();
    EXPECT_NE(last.find(output.string()), std::string::npos) << last;
    ExpectWholePage(output / "page-001-front.png");
    for (const auto& entry : fs::directory_iterator(output)) {
      // No half-written page lies beside the finished ones.
      if (entry.path().extension() == ".png") ExpectWholePage(entry.path());
    }
  }
}

// A main job killed outright mid-page gives nothing back by itself: the
// scanner's locks go with the process, and the next run scans the sheets
// that are left.
TEST_F(FrontEndInterrupted, KilledMidPageLeavesTheScannerFreeForTheNextRun) {
  LoadPaper(4);
  Device("pace 1 30");  // two seconds a sheet
  const fs::path first = root().directory() / "scans" / "killed";
  {
    FrontEnd front_end(first);
    ASSERT_TRUE(front_end.WaitForLine("page 1 front:", std::chrono::seconds(120))) << front_end.Text();
    ASSERT_EQ(::kill(front_end.pid(), SIGKILL), 0);
    ASSERT_TRUE(front_end.WaitForExit(std::chrono::seconds(30)));
  }
  Device("pace 1 0");
  const fs::path next = root().directory() / "scans" / "next";
  FrontEnd front_end(next);
  const std::optional<std::uint32_t> code = front_end.WaitForExit(std::chrono::seconds(120));
  ASSERT_TRUE(code) << "the next run hangs";
  EXPECT_EQ(*code, 0u) << front_end.Text();
  ExpectWholePage(next / "page-001-front.png");
  ExpectWholePage(next / "page-001-back.png");
}

// A second run while one scans is refused as busy, and the first scans
// every sheet whole. The first is slowed to thirty seconds a sheet until the
// second has given up, so its lock is certainly still held. The second brings
// paper of its own: refused, it leaves the first job's tray as it was.
TEST_F(FrontEndInterrupted, SecondRunWhileOneScansIsRefusedBusy) {
  LoadPaper(3);
  Device("pace 1 30");
  const fs::path first = root().directory() / "scans" / "first";
  FrontEnd scanning(first);
  ASSERT_TRUE(scanning.WaitForLine("page 1 front:", std::chrono::seconds(120))) << scanning.Text();
  Device("pace 1 2");
  const fs::path pages = root().directory() / "second-pages";
  fs::create_directories(pages);
  WriteSmallPage(pages / "only.png");
  mainjob::testing::FrontEnd second({"--source", "duplex", "--resolution", "300", "--pages", pages.string(),
                                     "--output", (root().directory() / "scans" / "second").string()});
  const std::optional<std::uint32_t> refused = second.WaitForExit(std::chrono::seconds(60));
  Device("pace 1 0");
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, 1u) << second.Text();
  EXPECT_NE(second.Text().find("busy"), std::string::npos) << second.Text();
  const std::optional<std::uint32_t> code = scanning.WaitForExit(std::chrono::seconds(120));
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0u) << scanning.Text();
  for (const char* page : {"page-001-front.png", "page-001-back.png", "page-003-front.png", "page-003-back.png"}) {
    ExpectWholePage(first / page);
  }
  EXPECT_FALSE(fs::exists(first / "page-004-front.png"));
  EXPECT_FALSE(fs::exists(root().directory() / "scans" / "second"));
}

}  // namespace
