// The raster's frame (cache, failure, strips) and its hand-over to a caller
// that waits on another thread.
#include "oemdriver/background/background_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace oem {
namespace {

// Drives Build and CopyOut on BackgroundState objects local to each test, so the process-wide
// state is not involved. The common window has 2 lines of 4 one-byte pixels, which makes a strip 8
// bytes; method 4 adds a rear strip of the same size. The first tests check outcomes and byte
// counts on one thread. The later ones cover the ready flag and the lock, with a second thread
// that either waits for a raster or keeps rebuilding it.
BackgroundWindow GrayWindow(std::uint8_t method = 1) {
  return {.xres = 300, .scan_mode = 2, .scan_method = method, .background_lines = 2, .pixel_num = 4, .bit_per_pixel = 8};
}

// The lists keep their count of 0, so the strips equal the raw bytes. The source holds spans only,
// so the vectors must outlive the Build call.
std::optional<BackgroundSource> Raw(std::span<const std::uint8_t> front, std::span<const std::uint8_t> rear = {}) {
  BackgroundSource source;
  source.front = front;
  source.rear = rear;
  return source;
}

TEST(BackgroundRaster, EqualWindowAndGammaKeepTheRaster) {
  BackgroundState state;
  std::vector<std::uint8_t> raw(8, 0x55);
  int asked = 0;
  auto source = [&]() -> std::optional<BackgroundSource> {
    ++asked;
    return Raw(raw);
  };
  EXPECT_EQ(state.Build(GrayWindow(), false, source), BackgroundState::Outcome::kBuilt);
  EXPECT_EQ(state.Build(GrayWindow(), false, source), BackgroundState::Outcome::kKept);
  // The kept raster must not have asked for raw data a second time.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(state.Build(GrayWindow(), true, source), BackgroundState::Outcome::kBuilt) << "gamma changed";
  BackgroundWindow wider = GrayWindow();
  wider.pixel_num = 6;
  // The wider window needs 2 lines of 6 bytes, so the raw side grows to 12.
  raw.assign(12, 0x66);
  EXPECT_EQ(state.Build(wider, false, source), BackgroundState::Outcome::kBuilt);
  EXPECT_EQ(asked, 3);
  BackgroundWindow lineart = GrayWindow();
  lineart.scan_mode = 0;
  // Scan mode 0 is below 2, so Build decides without calling the source.
  EXPECT_EQ(state.Build(lineart, false, source), BackgroundState::Outcome::kNothing);
}

TEST(BackgroundRaster, AFailedBuildLeavesZerosAndTheNextJobTriesAgain) {
  BackgroundState state;
  std::vector<std::uint8_t> raw(8, 0x55);
  // An empty optional stands for raw data that could not be obtained; the strip is allocated all
  // the same and left zeroed, hence the 8 bytes copied below.
  EXPECT_EQ(state.Build(GrayWindow(), false, [] { return std::optional<BackgroundSource>{}; }),
            BackgroundState::Outcome::kFailed);
  std::vector<std::uint8_t> out(8, 0xEE);
  EXPECT_EQ(state.CopyOut(out.data(), 8, false), 8u);
  EXPECT_EQ(out, std::vector<std::uint8_t>(8, 0));
  // The window is the same as before, so only the remembered failure makes this a build instead of
  // kKept.
  EXPECT_EQ(state.Build(GrayWindow(), false, [&] { return Raw(raw); }),
            BackgroundState::Outcome::kBuilt);
}

TEST(BackgroundRaster, TwoSidesBackToBackAndTheRearStripAlone) {
  BackgroundState state;
  std::vector<std::uint8_t> front(8, 1);
  std::vector<std::uint8_t> rear(8, 2);
  state.Build(GrayWindow(4), false, [&] { return Raw(front, rear); });
  std::vector<std::uint8_t> both(20, 0xEE);
  // The buffer offers 20 bytes but the two strips hold 16, so the last 4 must keep their filler.
  EXPECT_EQ(state.CopyOut(both.data(), 20, false), 16u);
  // Bytes 7 and 8 are the last of the front strip and the first of the rear.
  EXPECT_EQ(both[7], 1);
  EXPECT_EQ(both[8], 2);
  EXPECT_EQ(both[16], 0xEE);
  std::vector<std::uint8_t> rear_only(20, 0xEE);
  // A pending rear page reads from the second strip, so the first byte is already a 2.
  EXPECT_EQ(state.CopyOut(rear_only.data(), 20, true), 8u);
  EXPECT_EQ(rear_only[0], 2);
}

TEST(BackgroundRaster, RawSidesLargerThanTheStripAreCut) {
  BackgroundState state;
  std::vector<std::uint8_t> raw(4096, 9);
  state.Build(GrayWindow(), false, [&] { return Raw(raw); });
  std::vector<std::uint8_t> out(4096, 0);
  // The strip size comes from the window, 2 * 4 = 8, not from the 4096 raw bytes.
  EXPECT_EQ(state.CopyOut(out.data(), 4096, false), 8u);
}

TEST(BackgroundRaster, AWaitingCallerWakesWhenTheRasterIsBuilt) {
  BackgroundState state;
  state.ResetReady();
  std::vector<std::uint8_t> raw(8, 0x42);
  std::promise<void> waiting;
  // The async policy forces a second thread; a deferred call would only run at get().
  auto copied = std::async(std::launch::async, [&] {
    std::vector<std::uint8_t> out(8, 0);
    waiting.set_value();
    state.CopyOut(out.data(), 8, false);
    return out;
  });
  // The promise is set just before CopyOut, so Build may finish before or after the wait begins.
  // Both orders must give the built bytes.
  waiting.get_future().wait();
  state.Build(GrayWindow(), false, [&] { return Raw(raw); });
  EXPECT_EQ(copied.get(), std::vector<std::uint8_t>(8, 0x42));
}

TEST(BackgroundRaster, ACallerAfterTheIoThreadEndedDoesNotWait) {
  // The IO thread ended without building anything (a non-feeder job): its
  // end marks the job's raster ready, so a later caller returns at once.
  BackgroundState state;
  state.ResetReady();
  state.MarkReady();
  std::vector<std::uint8_t> out(4, 0xEE);
  // Zero bytes because there is no raster. Without the MarkReady above, this call would wait
  // forever.
  EXPECT_EQ(state.CopyOut(out.data(), 4, false), 0u);
}

TEST(BackgroundRaster, CopyingWhileAnotherJobRebuildsNeverSeesAHalfRaster) {
  BackgroundState state;
  std::vector<std::uint8_t> ones(8, 1);
  std::vector<std::uint8_t> twos(8, 2);
  // Built before the thread starts, so ready_ is set and the copies below never wait.
  state.Build(GrayWindow(), false, [&] { return Raw(ones); });
  std::atomic<bool> stop{false};
  std::thread builder([&] {
    for (int i = 0; i < 2000; ++i) {
      const auto& raw = i % 2 ? ones : twos;
      // The gamma flag forces a rebuild on each round although the window stays equal.
      state.Build(GrayWindow(), true, [&] { return Raw(raw); });
    }
    stop = true;
  });
  while (!stop) {
    std::vector<std::uint8_t> out(8, 0);
    state.CopyOut(out.data(), 8, false);
    // A mix of ones and twos would mean that a copy ran in the middle of a build.
    EXPECT_TRUE(out == ones || out == twos || out == std::vector<std::uint8_t>(8, 0));
    if (out != ones && out != twos) break;
  }
  // Needed on the early break too: destroying a joinable thread ends the program, and the thread
  // uses the locals above.
  builder.join();
}

}  // namespace
}  // namespace oem
