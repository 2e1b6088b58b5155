// A device host that stops answering (SIGSTOP): every bridge call ends with a
// time-out by the device's time-out, the next call works once the host goes
// on, and loading large page images never holds another process's scan.
#include <gtest/gtest.h>
#include <png.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "emulator/bridge/nvemu_control.h"
#include "emulator/host/protocol.h"
#include "emulator/install/bridge_install.h"
#include "emulator/probe/exchanges.h"
#include "emulator/probe/loaded_bridge.h"
#include "emulator/tests/host_process.h"
#include "emulator/tests/scan_test_support.h"
#include "platform/testing/temp_machine_root.h"
#include "platform/usb_bridge/nvusb_abi.h"

namespace emulator::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class StalledHost : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    bridge_ = std::make_unique<LoadedBridge>(install_bridge(root()));
    ASSERT_TRUE(bridge_->complete()) << bridge_->error();
    ASSERT_EQ(api().ConnectToDevice(1), 1);  // starts the host
    pid_ = host_pid(root().run_dir());
    ASSERT_GT(pid_, 0);
  }
  const BridgeEntryPoints& api() const { return bridge_->api(); }
  std::string control(const std::string& command) {
    auto fn = reinterpret_cast<NvEmu_Control_t>(bridge_->symbol("NvEmu_Control"));
    char reply[4096] = {};
    EXPECT_EQ(fn(command.c_str(), reply, sizeof reply), 1) << command << ": " << reply;
    return reply;
  }
  // A whole duplex sheet: both sides' bytes, or empty when an exchange failed.
  Bytes scan_sheet() {
    Exchanger io(api(), 1);
    Bytes all;
    if (!io.do_io(set_window_cdb(), scan_window(300, 0x10), 0).ok) return {};
    if (!io.do_io(scan_cdb(), {}, 0).ok) return {};
    for (int i = 0; i < 100; ++i) {
      const Exchange e = io.do_image(image_read_cdb(), kBlockBytes);
      if (e.info_status == NVUSB_INFO_END_OF_PAGE) break;
      if (!e.ok) return {};
      all.insert(all.end(), e.data.begin(), e.data.end());
    }
    if (!io.do_io(release_cdb(), {}, 0).ok) return {};
    return all;
  }

  std::unique_ptr<LoadedBridge> bridge_;
  pid_t pid_ = 0;
};

TEST_F(StalledHost, EveryCallEndsByTheDeviceTimeOutAndTheNextScanWorks) {
  ASSERT_EQ(api().DeviceTimeOutSet(1, 1), 1);
  Exchanger io(api(), 1);
  ASSERT_TRUE(io.do_io(set_window_cdb(), scan_window(300, 0x10), 0).ok);
  ASSERT_TRUE(io.do_io(scan_cdb(), {}, 0).ok);
  const auto cdb = image_read_cdb();
  ASSERT_EQ(api().SetData(1, NVUSB_CMD_TRANSFER, cdb.data(), static_cast<std::uint32_t>(cdb.size())), 1);

  StoppedProcess stopped(pid_);
  // Each entry point, mid-scan, with the host stopped: a time-out, never a hang.
  std::uint8_t info[NVUSB_INFO_SIZE] = {};
  std::uint8_t block[64] = {};
  std::uint32_t seconds = 0;
  const std::vector<std::pair<const char*, std::function<int()>>> calls = {
      {"GetData", [&] { return api().GetData(1, NVUSB_CMD_IMAGE_INFO, info, sizeof info); }},
      {"MemoryRead", [&] { return api().MemoryRead(1, 0x00100000, sizeof block, block); }},
      {"SetData", [&] { return api().SetData(1, NVUSB_CMD_TRANSFER, cdb.data(), 10); }},
      {"ConnectIsAvailable", [&] { return api().ConnectIsAvailable(1); }},
      {"DeviceTimeOutGet", [&] { return api().DeviceTimeOutGet(1, &seconds); }},
  };
  for (const auto& [name, call] : calls) {
    const auto start = Clock::now();
    errno = 0;
    EXPECT_EQ(call(), 0) << name;
    EXPECT_EQ(errno, ETIMEDOUT) << name;
    // The device time-out (1 s) and the client's margin, with room for a
    // loaded machine: the point is that it ends.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(6)) << name;
  }
  stopped.resume();

  // The host goes on; the sheet in the path is ejected by the next scan,
  // which delivers a whole sheet.
  ASSERT_EQ(api().DeviceTimeOutSet(1, 0), 1);
  const Bytes sheet = scan_sheet();
  EXPECT_EQ(sheet.size(), std::size_t{2} * (30 + 135 + 3300 + 8) * kRawLineBytes);
}

// Writes a PNG of `w` x `h` of one grey level a row at a time, so a test can
// make a huge page without holding it.
void write_flat_png(const fs::path& path, std::uint32_t w, std::uint32_t h, std::uint8_t level) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<std::uint8_t> row(w, level);
  for (std::uint32_t y = 0; y < h; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

TEST_F(StalledHost, LoadingLargePagesNeverHoldsAScan) {
  const fs::path pages = root().directory() / "large";
  fs::create_directories(pages);
  for (const char* name : {"a.png", "b.png"}) write_flat_png(pages / name, 6000, 6000, 90);

  Exchanger io(api(), 1);
  // The slowest image block of one duplex sheet.
  auto scan_one = [&](std::size_t& bytes) {
    Clock::duration slowest{};
    control("paper 1 2");
    EXPECT_TRUE(io.do_io(set_window_cdb(), scan_window(300, 0x10), 0).ok);
    if (!io.do_io(scan_cdb(), {}, 0).ok) return slowest;  // the loader emptied the tray just then
    for (int i = 0; i < 100; ++i) {
      const auto start = Clock::now();
      const Exchange e = io.do_image(image_read_cdb(), kBlockBytes);
      slowest = std::max(slowest, Clock::now() - start);
      if (e.info_status == NVUSB_INFO_END_OF_PAGE) break;
      EXPECT_TRUE(e.ok);
      bytes += e.data.size();
    }
    EXPECT_TRUE(io.do_io(release_cdb(), {}, 0).ok);
    return slowest;
  };
  std::size_t bytes = 0;
  const Clock::duration alone = scan_one(bytes);

  // Another process's loads of the large pages, one after another, while
  // this one scans: had a load the device's lock, a block would wait for
  // most of one.
  std::atomic<bool> done{false};
  std::atomic<int> loads{0};
  std::atomic<Clock::rep> fastest_load{Clock::duration::max().count()};
  std::thread loader([&] {
    LoadedBridge other(install_bridge(root()));
    auto fn = reinterpret_cast<NvEmu_Control_t>(other.symbol("NvEmu_Control"));
    char reply[512];
    while (!done) {
      const auto start = Clock::now();
      if (fn(("load 1 " + pages.string()).c_str(), reply, sizeof reply) == 1) {
        fastest_load = std::min(fastest_load.load(), (Clock::now() - start).count());
        ++loads;
      }
      fn("tray 1 clear", reply, sizeof reply);
    }
  });
  Clock::duration slowest{};
  for (int sheet = 0; sheet < 1 || loads.load() < 2; ++sheet) {
    ASSERT_LT(sheet, 500);
    slowest = std::max(slowest, scan_one(bytes));
  }
  done = true;
  loader.join();
  EXPECT_GT(bytes, 0u);
  const Clock::duration load{fastest_load.load()};
  EXPECT_LT(slowest, 3 * alone + load / 2) << "alone " << alone.count() << " ns, one load " << load.count() << " ns";
}

}  // namespace
}  // namespace emulator::testing
