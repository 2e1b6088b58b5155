// Listings while another program scans: main jobs and bridge probes run in a
// loop during two-sheet duplex scans, and neither cuts into the scan's
// exchanges (every byte arrives as a scan alone gets it) nor misses the
// scanner.
#include <gtest/gtest.h>
#include <png.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulator/bridge/nvemu_control.h"
#include "emulator/install/bridge_install.h"
#include "emulator/probe/device_lock.h"
#include "emulator/probe/device_probe.h"
#include "emulator/probe/exchanges.h"
#include "emulator/probe/loaded_bridge.h"
#include "emulator/tests/scan_test_support.h"
#include "oemdriver/command/device_record.h"
#include "platform/testing/temp_machine_root.h"
#include "platform/usb_bridge/nvusb_abi.h"

// Scans a duplex tray as a chain of separately locked exchanges, so other users of the scanner can
// get in between any two of them. The fixture loads the bridge into this process, connects device
// 1 and writes the pages. The main test scans once alone for a reference, then scans again while
// one thread spawns main jobs and another probes through the same loaded bridge, comparing the
// bytes each time. Two shorter tests cover a page load that fails and the agreement of the two
// lock-name functions.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using emulator::testing::Bytes;

// Runs a program to its end; its standard output, or "" when it failed.
std::string run(const std::vector<std::string>& argv) {
  int out[2];
  // Close-on-exec keeps both pipe ends out of spawned programs; the copy made on descriptor 1 does
  // not carry the flag, so the child still has its output.
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> args;
  // These pointers borrow the strings in argv, which must outlive the spawn; the list has to end
  // in a null pointer.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  // Reads to end of file before waiting: a child that fills the pipe would block for ever if it
  // were waited for first. End of file comes only because the parent has closed its own write end.
  for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR) break;
  }
  ::close(out[0]);
  int status = 0;
  if (spawned == 0) ::waitpid(pid, &status, 0);
  // Output already read is dropped when the child exits non-zero or is killed by a signal.
  return spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
}

void write_png(const fs::path& path, std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  Bytes rgb(std::size_t{w} * h * 3);
  // The pattern wraps at 256: with seed 1, byte 0 is 1, byte 1 is 8 and byte 37 is 260 - 256 = 4.
  // Each side gets its own seed, so swapped sides change the bytes.
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 + seed);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGB;
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) << image.message;
}

class ListingDuringScan : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    bridge_ = std::make_unique<emulator::LoadedBridge>(emulator::install_bridge(root()));
    ASSERT_TRUE(bridge_->complete()) << bridge_->error();
    // The exchanges and the device lock below use this same number 1.
    ASSERT_EQ(api().ConnectToDevice(1), 1);
    fs::create_directories(pages());
    write_png(pages() / "p1.png", 1200, 1500, 1);
    write_png(pages() / "p1-back.png", 1200, 1500, 2);
    write_png(pages() / "p2.png", 1000, 1800, 3);
    write_png(pages() / "p2-back.png", 1000, 1800, 4);
  }
  const emulator::BridgeEntryPoints& api() const { return bridge_->api(); }
  fs::path pages() const { return root().directory() / "pages"; }
  void control(const std::string& command) {
    auto fn = reinterpret_cast<NvEmu_Control_t>(bridge_->symbol("NvEmu_Control"));
    char reply[1024] = {};
    ASSERT_EQ(fn(command.c_str(), reply, sizeof reply), 1) << command << ": " << reply;
  }

  // Both sheets of the tray, duplex, every exchange under the device's lock
  // as the OEM library runs them; empty when an exchange failed.
  Bytes scan_tray() {
    emulator::Exchanger io(api(), 1);
    Bytes all;
    // Holds the lock for one exchange only and frees it once the result is made, which is what
    // lets a listing in between two exchanges. A lock not obtained fails the test, but the
    // exchange still runs.
    auto locked = [&](auto exchange) {
      const emulator::DeviceLock lock(1, 10000);
      EXPECT_TRUE(lock.held());
      return exchange();
    };
    for (int sheet = 0; sheet < 2; ++sheet) {
      if (!locked([&] { return io.do_io(emulator::testing::set_window_cdb(), emulator::testing::scan_window(300, 0x10), 0); }).ok) return {};
      if (!locked([&] { return io.do_io(emulator::testing::scan_cdb(), {}, 0); }).ok) return {};
      for (int i = 0;; ++i) {
        // Bounds a sheet to 100 reads, so a scanner that never reports the end of the page yields
        // an empty result instead of a hang.
        if (i == 100) return {};
        const emulator::Exchange e =
            locked([&] { return io.do_image(emulator::testing::image_read_cdb(), emulator::testing::kBlockBytes); });
        // Tested before ok, so the end of the page closes the sheet whatever ok says; data of that
        // last exchange is not added.
        if (e.info_status == NVUSB_INFO_END_OF_PAGE) break;
        if (!e.ok) return {};
        all.insert(all.end(), e.data.begin(), e.data.end());
      }
      if (!locked([&] { return io.do_io(emulator::testing::release_cdb(), {}, 0); }).ok) return {};
    }
    return all;
  }

  std::unique_ptr<emulator::LoadedBridge> bridge_;
};

TEST_F(ListingDuringScan, EveryByteArrivesAndEveryListingNamesTheScanner) {
  control("refill 1 " + pages().string());
  const Bytes alone = scan_tray();
  ASSERT_FALSE(alone.empty());

  std::atomic<bool> scanning{true};
  std::atomic<int> main_jobs{0}, probes{0};
  std::vector<std::string> bad_listings;
  std::mutex bad_mutex;
  // Called from both threads, hence the mutex; the list is read without it only after both have
  // been joined.
  auto note = [&](const std::string& listing) {
    std::lock_guard lock(bad_mutex);
    bad_listings.push_back(listing);
  };
  std::thread jobs([&] {
    while (scanning) {
      const std::string out = run({DUNE9X_SCAN_PATH, "--list"});
      if (out.find("serial D9XEMU00001") == std::string::npos || out.find("Scanners: 1") == std::string::npos) {
        note(out.empty() ? "(the main job failed)" : out);
      }
      ++main_jobs;
    }
  });
  std::thread prober([&] {
    while (scanning) {
      const auto devices = emulator::probe_devices(api());
      if (devices.size() != 1 || !devices[0].answered || devices[0].serial != "D9XEMU00001") note("bridge probe");
      ++probes;
    }
  });
  int scans = 0;
  // Goes on until all three minimums are met: after 2 scans with 3 main jobs done, another scan is
  // run.
  while (scans < 2 || main_jobs < 4 || probes < 20) {
    ASSERT_LT(scans, 100);
    control("refill 1 " + pages().string());
    const Bytes concurrent = scan_tray();
    ++scans;
    EXPECT_EQ(concurrent.size(), alone.size()) << "scan " << scans;
    EXPECT_TRUE(concurrent == alone) << "scan " << scans;
    // Leaves by break, not return, so that the threads are still stopped and joined.
    if (concurrent != alone) break;
  }
  scanning = false;
  jobs.join();
  prober.join();
  // The message is evaluated only on failure, so front() is not reached with an empty list.
  EXPECT_TRUE(bad_listings.empty()) << bad_listings.size() << " bad listings, the first:\n" << bad_listings.front();
}

// One page is valid and one is not, so a load that took pages one by one would show up as a
// changed tray.
TEST_F(ListingDuringScan, PagesThatDoNotLoadLeaveTheTrayAsItWas) {
  const fs::path bad = root().directory() / "bad";
  fs::create_directories(bad);
  write_png(bad / "a.png", 50, 60, 1);
  std::ofstream(bad / "b.png") << "not a png";
  EXPECT_EQ(run({DUNE9X_SCAN_PATH, "--pages", bad.string()}), "") << "the main job fails";
  auto fn = reinterpret_cast<NvEmu_Control_t>(bridge_->symbol("NvEmu_Control"));
  char reply[256] = {};
  ASSERT_EQ(fn("tray 1", reply, sizeof reply), 1);
  EXPECT_STREQ(reply, "synthetic-1\nsynthetic-2\n");
}

// Programs exclude each other only if they derive the same lock name from a handle; zero and a
// negative handle must agree too.
TEST(DeviceLockName, IsTheOemLibrarysName) {
  for (std::int32_t handle : {1, 2, 26, 27, 33, 58, 63, 64, 0, -1}) {
    EXPECT_EQ(emulator::device_lock_name(handle), oem::LockNameForHandle(handle)) << handle;
  }
}

}  // namespace
