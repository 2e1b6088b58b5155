// A slow scanner and a stalled one, on the whole road and the adapter road.
// Paced so that a sheet takes three HAL call bounds, every side of every
// sheet comes whole, also in the modes whose sides fit a few reads (line art
// and gray at 100 dpi), equal to the same sheets scanned at memory speed. A
// device that stops answering mid-scan ends the job as not answering within
// one device time-out, and the next run scans the sheets left; while it
// still stalls, the next run ends as not answering after one more.
#include <png.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "emulator/testing/page_images.h"
#include "platform/service/service_control.h"
#include "tools/main_job/tests/front_end_process.h"
#include "tools/main_job/tests/main_job_run.h"

namespace {

using namespace mainjob::testing;
using emulator::testing::PageKind;

// The HAL call bound a test runs with, and the pace that makes a sheet take
// three of them (12 s).
constexpr int kHalCallBoundMs = 4000;
constexpr int kSlowPagesPerMinute = 5;

constexpr const char* kRoads[] = {"hal", "adapter"};

// A written side's pixels as RGB (gray and line art widened), with its size.
struct Pixels {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  bool operator==(const Pixels&) const = default;
};

Pixels ReadPixels(const fs::path& path) {
  Pixels p;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    ADD_FAILURE() << path << ": " << image.message;
    return p;
  }
  image.format = PNG_FORMAT_RGB;
  p.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) {
    ADD_FAILURE() << path << ": " << image.message;
    p.rgb.clear();
    return p;
  }
  p.width = image.width;
  p.height = image.height;
  return p;
}

class SlowOrStalledScanner : public MainJobRun {
 protected:
  void TearDown() override {
    // A case that failed half-way leaves no HAL of its root behind.
    platform::ServiceStatus status;
    if (platform::query_service_status("DUNE9XHK_0000_0", status) == platform::kErrorSuccess &&
        status.current_state != platform::kServiceStopped && status.process_id != 0) {
      ::kill(static_cast<pid_t>(status.process_id), SIGKILL);
    }
  }
  // Two sheets of real content, a different page on every side.
  fs::path WritePages() {
    const fs::path pages = root().directory() / "pages";
    fs::create_directories(pages);
    const emulator::testing::PageSpec faces[] = {
        {PageKind::kPhoto, emulator::testing::kLetterSheet, 0, 3},
        {PageKind::kNoise, emulator::testing::kLetterSheet, 0, 7},
        {PageKind::kGradient, emulator::testing::kLetterSheet},
        {PageKind::kDarkFoot, emulator::testing::kLetterSheet, 50},
    };
    for (std::uint32_t s = 0; s < 2; ++s) {
      const std::string stem = "sheet" + std::to_string(s + 1);
      emulator::testing::WritePage(emulator::testing::MakePage(faces[s * 2]), pages / (stem + ".png"));
      emulator::testing::WritePage(emulator::testing::MakePage(faces[s * 2 + 1]), pages / (stem + "-back.png"));
    }
    return pages;
  }
  // Runs the front end with the short HAL call bound: its exit code, and its
  // output on failure.
  std::uint32_t RunBounded(std::vector<std::string> arguments, std::string& said) {
    FrontEnd job(std::move(arguments), {{"DUNE9X_HAL_CALL_TIMEOUT_MS", std::to_string(kHalCallBoundMs)}});
    const std::optional<std::uint32_t> code = job.WaitForExit(std::chrono::seconds(300));
    said = job.Text();
    return code.value_or(255);
  }
  // The device answers again: the next run on `road` scans every sheet left
  // in the tray, each side whole, and no more.
  void ExpectTheNextRunScansEverySheetLeft(const char* road, const fs::path& next) {
    Device("clear-faults");
    Device("expire 1");
    Device("pace 1 0");
    const std::vector<std::uint32_t> left = TraySheets();
    ASSERT_FALSE(left.empty());
    ASSERT_EQ(Run({"--road", road, "--source", "duplex", "--output", next.string()}), 0u);
    for (std::uint32_t page = 1; page <= left.size(); ++page) {
      EXPECT_EQ(Differences(next / PageName(page, false), left[page - 1], emulator::Side::kFront), 0u);
      EXPECT_EQ(Differences(next / PageName(page, true), left[page - 1], emulator::Side::kRear), 0u);
    }
    EXPECT_FALSE(fs::exists(next / PageName(static_cast<std::uint32_t>(left.size()) + 1, false)));
    EXPECT_TRUE(TraySheets().empty());
  }
};

struct SlowCase {
  const char* mode;
  const char* dpi;
};

TEST_F(SlowOrStalledScanner, ASlowScannerKeepsEverySideOnEveryRoad) {
  const fs::path pages = WritePages();
  for (const SlowCase& c : {SlowCase{"lineart", "100"}, SlowCase{"gray", "100"}, SlowCase{"color", "300"}}) {
    const std::string name = std::string(c.mode) + "-" + c.dpi;
    SCOPED_TRACE(name);
    const std::vector<std::string> common = {"--source", "duplex", "--mode", c.mode, "--resolution", c.dpi,
                                             "--pages", pages.string()};
    auto arguments = [&](const char* road, const fs::path& out) {
      std::vector<std::string> a = common;
      a.insert(a.end(), {"--road", road, "--output", out.string()});
      return a;
    };
    // The same sheets at memory speed are the reference.
    Device("pace 1 0");
    const fs::path reference = Output(name + "-reference");
    ASSERT_EQ(Run(arguments("adapter", reference)), 0u);
    for (const char* road : kRoads) {
      SCOPED_TRACE(road);
      Device("pace 1 " + std::to_string(kSlowPagesPerMinute));
      const fs::path out = Output(name + "-" + road);
      std::string said;
      EXPECT_EQ(RunBounded(arguments(road, out), said), 0u) << said;
      for (std::uint32_t page : {1u, 2u}) {
        for (const bool back : {false, true}) {
          const Pixels want = ReadPixels(reference / PageName(page, back));
          ASSERT_FALSE(want.rgb.empty());
          ASSERT_TRUE(fs::exists(out / PageName(page, back))) << PageName(page, back) << " is lost\n" << said;
          EXPECT_TRUE(ReadPixels(out / PageName(page, back)) == want) << PageName(page, back);
        }
      }
      EXPECT_FALSE(fs::exists(out / PageName(3, false)));
    }
  }
  Device("pace 1 0");
}

// The device stops answering once the first side is written: every call at
// once, or first the connection check of the next sheet's lock step, whose
// reopening then asks the silent device again. Each road ends as not
// answering within about one device time-out (the calls after the first
// time-out, the HAL's next lock or the reopening, ask the silent device
// briefly or not at all), and after the device answers again the next run
// scans the sheets left.
TEST_F(SlowOrStalledScanner, AStalledDeviceEndsEveryRoadAndTheNextRunScansTheSheetsLeft) {
  for (const Stall how : {Stall::kEveryCall, Stall::kFromTheCheck}) {
    SCOPED_TRACE(how == Stall::kEveryCall ? "every call" : "from the check");
    for (const char* road : kRoads) {
      SCOPED_TRACE(road);
      Device("paper 1 4");
      ASSERT_EQ(TraySheets().size(), 4u);
      Device("pace 1 30");  // two seconds a sheet: the stall comes mid-scan
      const fs::path out =
          Output(std::string("stalled-") + road + (how == Stall::kEveryCall ? "-every-call" : "-check"));
      {
        FrontEnd job({"--road", road, "--source", "duplex", "--output", out.string()});
        ExpectAStallEndsTheJob(job, [this](const std::string& command) { return Device(command); }, how);
      }
      EXPECT_TRUE(fs::exists(out / PageName(1, false)));
      ExpectTheNextRunScansEverySheetLeft(road, out.string() + "-next");
    }
  }
}

// A device that stalls mid-scan and stays stalled: the next run on each road
// ends as not answering while the device still stalls, after one call of
// its own ran into the device's time-out; once the device answers again,
// the run after it scans every sheet left.
TEST_F(SlowOrStalledScanner, AStillStalledDeviceEndsTheNextRunAfterOneTimeOut) {
  const auto device = [this](const std::string& command) { return Device(command); };
  for (const char* road : kRoads) {
    SCOPED_TRACE(road);
    Device("paper 1 4");
    Device("pace 1 30");
    const fs::path out = Output(std::string("still-stalled-") + road);
    {
      FrontEnd job({"--road", road, "--source", "duplex", "--output", out.string()});
      ExpectAStallEndsTheJob(job, device);
    }
    ExpectTheNextJobEndsWhileTheDeviceStalls(
        {"--road", road, "--source", "duplex", "--output", out.string() + "-refused"}, device);
    EXPECT_FALSE(fs::exists(out.string() + "-refused"));
    ExpectTheNextRunScansEverySheetLeft(road, out.string() + "-next");
  }
}

}  // namespace
