// The encoders: pages of every content come back pixel for pixel, the scan
// is held while the queue is full or the sides held would pass the memory
// budget, a side that cannot be written is reported, every side handed over
// is written when the job finishes, and the encoders run below the scan.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/temp_machine_root.h"
#include "client/page_encoder.h"
#include "client/png_page.h"
#include "client/tests/decoded_png.h"

namespace mainjob {
namespace {

namespace fs = std::filesystem;

// The page as 8-bit samples a pixel (RGB or gray), as it was written.
std::vector<std::uint8_t> Samples(const PageImage& page) {
  if (page.bits_per_pixel != 1) return {page.data.begin(), page.data.end()};
  std::vector<std::uint8_t> gray;
  for (std::uint32_t y = 0; y < page.height; ++y) {
    for (std::uint32_t x = 0; x < page.width; ++x) {
      const bool black = (page.data[y * page.BytesPerLine() + x / 8] >> (7 - x % 8)) & 1;
      gray.push_back(black ? 0 : 255);
    }
  }
  return gray;
}

using testing::DecodedPng;

struct Content {
  const char* name;
  std::uint32_t width, height, bits;
  // The byte at (offset, line) of the page.
  std::uint8_t (*byte)(std::size_t at, std::uint32_t y, std::mt19937& noise);
};

const Content kContents[] = {
    {"photographic", 643, 97, 24, [](std::size_t at, std::uint32_t y, std::mt19937& n) {
       return static_cast<std::uint8_t>((at * 7 + y * 3) % 256 ^ (n() & 0x1F));
     }},
    {"noise", 301, 64, 24, [](std::size_t, std::uint32_t, std::mt19937& n) { return static_cast<std::uint8_t>(n()); }},
    {"dark", 250, 40, 24, [](std::size_t, std::uint32_t, std::mt19937& n) { return static_cast<std::uint8_t>(n() % 3); }},
    {"white paper", 2550, 33, 24, [](std::size_t, std::uint32_t, std::mt19937&) { return std::uint8_t{250}; }},
    {"gray gradient", 517, 77, 8, [](std::size_t at, std::uint32_t y, std::mt19937&) {
       return static_cast<std::uint8_t>(at + y);
     }},
    {"one pixel column", 1, 300, 8, [](std::size_t, std::uint32_t y, std::mt19937&) {
       return static_cast<std::uint8_t>(y * 37);
     }},
    {"line art, odd width", 1003, 51, 1, [](std::size_t, std::uint32_t, std::mt19937& n) {
       return static_cast<std::uint8_t>(n());
     }},
    {"line art, three pixels", 3, 9, 1, [](std::size_t, std::uint32_t y, std::mt19937&) {
       return static_cast<std::uint8_t>(y % 2 ? 0xA0 : 0x40);
     }},
};

TEST(PageEncoder, PagesOfEveryContentReadBackPixelForPixel) {
  const platform::testing::TempMachineRoot root;
  std::vector<std::vector<std::uint8_t>> pages;
  std::vector<PageImage> shapes;
  std::mt19937 noise(54);
  for (const Content& c : kContents) {
    PageImage shape{c.width, c.height, c.bits, 300, {}};
    std::vector<std::uint8_t> bytes(std::size_t{shape.BytesPerLine()} * c.height);
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::size_t at = 0; at < shape.BytesPerLine(); ++at) bytes[y * shape.BytesPerLine() + at] = c.byte(at, y, noise);
    }
    pages.push_back(std::move(bytes));
    shapes.push_back(shape);
  }
  std::FILE* progress = std::tmpfile();
  ASSERT_NE(progress, nullptr);
  {
    PageEncoder encoder(progress, nullptr, 3, 1);
    for (std::size_t i = 0; i < pages.size(); ++i) {
      PageImage page = shapes[i];
      page.data = pages[i];
      const fs::path path = root.directory() / (std::to_string(i) + ".png");
      encoder.Submit(page.data.size(), [page, path] { return EncodedSide{WritePng(path, page).empty(), path.string()}; });
    }
    encoder.Finish();
    EXPECT_EQ(encoder.Written(), static_cast<int>(pages.size()));
    EXPECT_EQ(encoder.Problem(), "");
  }
  std::fclose(progress);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    PageImage page = shapes[i];
    page.data = pages[i];
    EXPECT_EQ(DecodedPng(root.directory() / (std::to_string(i) + ".png"), page.bits_per_pixel == 24), Samples(page))
        << kContents[i].name;
    EXPECT_FALSE(fs::exists(root.directory() / (std::to_string(i) + ".png.part")));
  }
}

// Workers held at a gate: the sides handed over fill the workers and the
// queue, and the next waits until a worker takes one.
TEST(PageEncoder, AFullQueueHoldsTheScan) {
  constexpr unsigned kWorkers = 2;
  constexpr std::size_t kQueue = 3;
  constexpr int kSides = 20;
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int started = 0;
  std::atomic<int> handed_over{0};
  std::FILE* progress = std::tmpfile();
  ASSERT_NE(progress, nullptr);
  PageEncoder encoder(progress, nullptr, kWorkers, kQueue);
  std::thread scan([&] {
    for (int i = 0; i < kSides; ++i) {
      encoder.Submit(1, [&] {
        std::unique_lock lock(mutex);
        ++started;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        return EncodedSide{true, "side"};
      });
      handed_over.fetch_add(1);
    }
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started == static_cast<int>(kWorkers); });
  }
  // Each worker holds a side and the queue fills; the scan cannot go further.
  while (handed_over.load() < static_cast<int>(kWorkers + kQueue)) std::this_thread::yield();
  EXPECT_EQ(handed_over.load(), static_cast<int>(kWorkers + kQueue));
  {
    std::lock_guard lock(mutex);
    open = true;
  }
  changed.notify_all();
  scan.join();
  encoder.Finish();
  EXPECT_EQ(encoder.Written(), kSides);
  EXPECT_EQ(encoder.Bound(), kWorkers + kQueue);
  EXPECT_LE(encoder.MostHeld(), encoder.Bound());
  std::fclose(progress);
}

// A side that cannot be written is the first problem; the others are still
// written, and sides handed over just before the end are all finished.
TEST(PageEncoder, AFailedSideIsReportedAndTheOthersAreKept) {
  const platform::testing::TempMachineRoot root;
  const std::vector<std::uint8_t> pixels(12, 0x80);
  std::FILE* progress = std::tmpfile();
  ASSERT_NE(progress, nullptr);
  PageEncoder encoder(progress, nullptr, 2, 1);
  for (int i = 0; i < 6; ++i) {
    const fs::path path = i == 2 ? root.directory() / "missing" / "2.png" : root.directory() / (std::to_string(i) + ".png");
    encoder.Submit(pixels.size(), [&pixels, path] {
      const std::string problem = WritePng(path, {2, 2, 24, 300, pixels});
      return problem.empty() ? EncodedSide{true, "written " + path.string()} : EncodedSide{false, problem};
    });
  }
  encoder.Finish();
  EXPECT_EQ(encoder.Written(), 5);
  EXPECT_NE(encoder.Problem().find("missing"), std::string::npos) << encoder.Problem();
  for (int i : {0, 1, 3, 4, 5}) EXPECT_TRUE(fs::exists(root.directory() / (std::to_string(i) + ".png"))) << i;
  // Each written side has its progress line.
  std::rewind(progress);
  int lines = 0;
  for (char line[512]; std::fgets(line, sizeof line, progress) != nullptr;) lines += std::string(line).rfind("written ", 0) == 0;
  EXPECT_EQ(lines, 5);
  std::fclose(progress);
}

// Sides whose encoding waits at a gate of their own until the test opens it;
// what happened, in order.
class Gates {
 public:
  SideWork Side(const std::string& name) {
    return [this, name] {
      std::unique_lock lock(mutex_);
      log_.push_back(name + " started");
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_[name]; });
      log_.push_back(name + " written");
      return EncodedSide{true, name};
    };
  }
  void Open(const std::string& name) {
    std::lock_guard lock(mutex_);
    open_[name] = true;
    changed_.notify_all();
  }
  void AwaitStarted(const std::vector<std::string>& names) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
        return std::find(log_.begin(), log_.end(), name + " started") != log_.end();
      });
    });
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, bool> open_;
  std::vector<std::string> log_;
};

// Waits until the scan thread is held in Submit, or has handed over all.
void AwaitWaiting(const PageEncoder& encoder, const std::atomic<int>& handed_over, int all) {
  while (encoder.Waiting() == 0 && handed_over.load() < all) std::this_thread::yield();
}

// Places to spare, so only the budget holds the scan: two sides of more
// than half the budget are never held together, sides that fit go side by
// side, and a side larger than the budget goes once nothing else is held.
TEST(PageEncoder, TheSidesHeldStayWithinTheMemoryBudget) {
  constexpr std::size_t kBudget = 100;
  const std::vector<std::pair<std::string, std::size_t>> sides = {{"A", 60}, {"B", 60}, {"C", 30}, {"D", 150}};
  Gates gates;
  std::atomic<int> handed_over{0};
  std::FILE* progress = std::tmpfile();
  ASSERT_NE(progress, nullptr);
  PageEncoder encoder(progress, nullptr, 4, 4, kBudget);
  std::thread scan([&] {
    for (const auto& [name, bytes] : sides) {
      encoder.Submit(bytes, gates.Side(name));
      handed_over.fetch_add(1);
    }
  });
  // B would pass the budget beside A: it waits for A to be written.
  gates.AwaitStarted({"A"});
  AwaitWaiting(encoder, handed_over, static_cast<int>(sides.size()));
  EXPECT_EQ(handed_over.load(), 1);
  gates.Open("A");
  // B and C fit together; D waits until both are written.
  gates.AwaitStarted({"B", "C"});
  AwaitWaiting(encoder, handed_over, static_cast<int>(sides.size()));
  EXPECT_EQ(handed_over.load(), 3);
  gates.Open("B");
  gates.Open("C");
  // D, larger than the budget, goes alone rather than never.
  gates.AwaitStarted({"D"});
  gates.Open("D");
  scan.join();
  encoder.Finish();
  EXPECT_EQ(encoder.Written(), 4);
  EXPECT_EQ(encoder.MostHeldBytes(), 150u);
  const std::vector<std::string> log = gates.Log();
  auto at = [&](const std::string& event) { return std::find(log.begin(), log.end(), event) - log.begin(); };
  EXPECT_LT(at("A written"), at("B started"));
  EXPECT_LT(at("B written"), at("D started"));
  EXPECT_LT(at("C written"), at("D started"));
  std::fclose(progress);
}

int OwnNice() {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  EXPECT_EQ(errno, 0);
  return nice;
}

// The scan's threads come first: every encoder runs at a lower priority
// than the thread that made the pool, which keeps its own.
TEST(PageEncoder, EncodersRunBelowTheScansPriority) {
  constexpr unsigned kWorkers = 3;
  const int scan_nice = OwnNice();
  std::mutex mutex;
  std::condition_variable changed;
  std::map<pid_t, int> encoder_nice;
  std::FILE* progress = std::tmpfile();
  ASSERT_NE(progress, nullptr);
  PageEncoder encoder(progress, nullptr, kWorkers, kWorkers);
  // Each side holds its worker until every worker has one: all are seen.
  for (unsigned i = 0; i < kWorkers; ++i) {
    encoder.Submit(1, [&] {
      std::unique_lock lock(mutex);
      encoder_nice[::gettid()] = OwnNice();
      changed.notify_all();
      changed.wait(lock, [&] { return encoder_nice.size() == kWorkers; });
      return EncodedSide{true, "side"};
    });
  }
  encoder.Finish();
  ASSERT_EQ(encoder_nice.size(), kWorkers);
  for (const auto& [thread, nice] : encoder_nice) EXPECT_GT(nice, scan_nice) << "encoder thread " << thread;
  EXPECT_EQ(OwnNice(), scan_nice);
  std::fclose(progress);
}

}  // namespace
}  // namespace mainjob
